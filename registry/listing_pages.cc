// ListingPages: encoding a page of the listing, and keeping the first until the table changes.
#include "registry/listing_pages.h"

#include <utility>
#include <vector>

#include "base/wire_format.h"

namespace quenda {

ListingPages::Page ListingPages::page(const RegistryTable& table, Kind kind,
                                      const String16* after) {
  if (after != nullptr)
    return encode(table, kind, after);
  Cache& cache = caches_[kind == Kind::kNames ? 0 : 1];
  if (cache.first == nullptr || cache.version != table.version()) {
    cache.first = encode(table, kind, nullptr);
    cache.version = table.version();
  }
  return cache.first;
}

ListingPages::Page ListingPages::encode(const RegistryTable& table, Kind kind,
                                        const String16* after) {
  const bool described = kind == Kind::kDescribed;
  bool more = false;
  const std::vector<RegistryTable::Listed> listed =
      table.listingPage(after, wire::kListPageBytes, described, &more);
  Parcel reply;
  reply.writeInt32(static_cast<int32_t>(listed.size()));
  for (const RegistryTable::Listed& entry : listed) {
    reply.writeString16(*entry.name);
    if (described) {
      reply.writeInt32(entry.registration->descriptor_status);
      reply.writeString16(textOf(entry.registration->descriptor));
    }
  }
  reply.writeInt32(more ? 1 : 0);
  return std::make_shared<const Parcel>(std::move(reply));
}

}  // namespace quenda
