// ListingPages: encoding a page of the listing, and keeping the first until the table changes.
#include "registry/listing_pages.h"

#include <utility>
#include <vector>

#include "base/wire_format.h"

namespace quenda {

ListingPages::Page ListingPages::page(const RegistryTable& table, Kind kind,
                                      const String16* after) {
  if (after != nullptr) {
    auto later = std::make_shared<Parcel>();
    encode(table, kind, after, later.get());
    return later;
  }
  Cache& cache = caches_[kind == Kind::kNames ? 0 : 1];
  if (cache.first == nullptr || cache.version != table.version()) {
    auto first = std::make_shared<Parcel>();
    encode(table, kind, nullptr, first.get());
    cache.first = std::move(first);
    cache.version = table.version();
  }
  return cache.first;
}

void ListingPages::write(const RegistryTable& table, Kind kind, const String16* after,
                         Parcel* reply) {
  if (after != nullptr)
    encode(table, kind, after, reply);
  else
    reply->setData(page(table, kind, nullptr)->data());
}

void ListingPages::encode(const RegistryTable& table, Kind kind, const String16* after,
                          Parcel* reply) {
  const bool described = kind == Kind::kDescribed;
  bool more = false;
  size_t entry_bytes = 0;
  const std::vector<RegistryTable::Listed> listed =
      table.listingPage(after, wire::kListPageBytes, described, &more, &entry_bytes);
  reply->clear();
  // A page is a quarter of a megabyte: grown by doubling, it was copied on the way and held
  // up to twice its size.
  reply->reserveData(entry_bytes + 16);  // and the count and the flag, 8 bytes each
  reply->writeInt32(static_cast<int32_t>(listed.size()));
  for (const RegistryTable::Listed& entry : listed) {
    reply->writeString16(*entry.name);
    if (described) {
      reply->writeInt32(entry.descriptor_status);
      reply->writeString16(*entry.descriptor);
    }
  }
  reply->writeInt32(more ? 1 : 0);
}

}  // namespace quenda
