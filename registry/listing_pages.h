// ListingPages: the registry's listing replies, each page encoded once per change of the
// table and then shared by every request for it, so that a client asking for the listing
// again and again costs a copy of bytes, not an encoding. Pages are kept only where a client
// walking the listing asks for them (from the start, or after the last name of a kept page),
// so a client asking after arbitrary names cannot make the cache grow past one listing.
// Not thread-safe: its owner serialises access, as for the table.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "quenda/string16.h"
#include "registry/registry_table.h"

namespace quenda {

class ListingPages {
 public:
  enum class Kind {
    kNames,      // i32 count, count s16 names, i32 more
    kDescribed,  // i32 count, count (s16 name, i32 status, s16 descriptor), i32 more
  };
  using Bytes = std::shared_ptr<const std::vector<uint8_t>>;

  // The reply parcel's bytes for the page after `after` (from the first when null).
  Bytes page(const RegistryTable& table, Kind kind, const String16* after);

 private:
  struct Cache {
    uint64_t version = 0;
    bool valid = false;
    // Keyed by the name the page follows; the empty name (never a valid one) is the start.
    std::map<String16, Bytes> by_after;
    std::set<String16> boundaries;  // the last name of each kept page
  };

  static Bytes encode(const RegistryTable& table, Kind kind, const String16* after, String16* last);

  Cache caches_[2];
};

}  // namespace quenda
