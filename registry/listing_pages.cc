// ListingPages: encoding a page of the listing, and keeping it until the table changes.
#include "registry/listing_pages.h"

#include <utility>

#include "base/wire_format.h"
#include "quenda/parcel.h"

namespace quenda {

ListingPages::Bytes ListingPages::page(const RegistryTable& table, Kind kind,
                                       const String16* after) {
  Cache& cache = caches_[kind == Kind::kNames ? 0 : 1];
  if (!cache.valid || cache.version != table.version()) {
    cache.by_after.clear();
    cache.boundaries.clear();
    cache.version = table.version();
    cache.valid = true;
  }
  const String16 key = after != nullptr ? *after : String16();
  if (const auto kept = cache.by_after.find(key); kept != cache.by_after.end())
    return kept->second;
  String16 last;
  Bytes bytes = encode(table, kind, after, &last);
  if (after == nullptr || cache.boundaries.contains(*after)) {
    cache.by_after.emplace(key, bytes);
    if (!last.empty())
      cache.boundaries.insert(std::move(last));
  }
  return bytes;
}

ListingPages::Bytes ListingPages::encode(const RegistryTable& table, Kind kind,
                                         const String16* after, String16* last) {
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
  if (!listed.empty())
    *last = *listed.back().name;
  const std::span<const uint8_t> data = reply.data();
  return std::make_shared<const std::vector<uint8_t>>(data.begin(), data.end());
}

}  // namespace quenda
