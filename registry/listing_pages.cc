// ListingPages: encoding a page of the listing, and keeping the first until the table changes.
#include "registry/listing_pages.h"

#include <limits>
#include <utility>
#include <vector>

#include "base/wire_format.h"

namespace quenda {
namespace {

constexpr size_t kNoLimit = std::numeric_limits<size_t>::max();

}  // namespace

ListingPages::Page ListingPages::page(const RegistryTable& table, Kind kind,
                                      const String16* after) {
  if (after != nullptr) {
    auto later = std::make_shared<Parcel>();
    (void)encode(table, kind, after, kNoLimit, later.get());  // never refused without a limit
    return later;
  }
  Cache& cache = caches_[kind == Kind::kNames ? 0 : 1];
  if (cache.first == nullptr || cache.version != table.version()) {
    auto first = std::make_shared<Parcel>();
    (void)encode(table, kind, nullptr, kNoLimit, first.get());
    cache.first = std::move(first);
    cache.version = table.version();
  }
  return cache.first;
}

status_t ListingPages::write(const RegistryTable& table, Kind kind, const String16* after,
                             size_t room, Parcel* reply) {
  if (after != nullptr)
    return encode(table, kind, after, room, reply);
  const Page first = page(table, kind, nullptr);
  if (wire::kFrameHeaderSize + first->dataSize() > room)
    return kNoMemory;
  reply->setData(first->data());
  return kOk;
}

status_t ListingPages::encode(const RegistryTable& table, Kind kind, const String16* after,
                              size_t room, Parcel* reply) {
  const bool described = kind == Kind::kDescribed;
  bool more = false;
  size_t entry_bytes = 0;
  const std::vector<RegistryTable::Listed> listed =
      table.listingPage(after, wire::kListPageBytes, described, &more, &entry_bytes);
  // The count and the flag, tagged i32s of 8 bytes each.
  const size_t page_bytes = entry_bytes + 16;
  if (wire::kFrameHeaderSize + page_bytes > room)
    return kNoMemory;
  reply->clear();
  // A page is a quarter of a megabyte: grown by doubling, it was copied on the way and held
  // up to twice its size.
  reply->reserveData(page_bytes);
  reply->writeInt32(static_cast<int32_t>(listed.size()));
  for (const RegistryTable::Listed& entry : listed) {
    reply->writeString16(*entry.name);
    if (described) {
      reply->writeInt32(entry.descriptor_status);
      reply->writeString16(*entry.descriptor);
    }
  }
  reply->writeInt32(more ? 1 : 0);
  return kOk;
}

}  // namespace quenda
