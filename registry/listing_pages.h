// ListingPages: the registry's listing replies. The first page of each kind is encoded once
// per change of the table and then shared by every request for it, so that a client asking
// for a listing of up to a page again and again (the usual registry holds far fewer names
// than a page takes) costs a copy of bytes, not an encoding. Later pages are encoded for each
// request: keeping them would make the registry's memory grow with its table by the whole
// listing's bytes, for listings few ask for. Not thread-safe: its owner serialises access, as
// for the table.
#pragma once

#include <cstdint>
#include <memory>

#include "quenda/parcel.h"
#include "quenda/string16.h"
#include "registry/registry_table.h"

namespace quenda {

class ListingPages {
 public:
  enum class Kind {
    kNames,      // i32 count, count s16 names, i32 more
    kDescribed,  // i32 count, count (s16 name, i32 status, s16 descriptor), i32 more
  };
  // A reply parcel, kept as it was encoded: no copy of its bytes is made to keep it.
  using Page = std::shared_ptr<const Parcel>;

  // The reply parcel for the page after `after` (from the first when null).
  Page page(const RegistryTable& table, Kind kind, const String16* after);
  // The same page written into reply: a copy of the kept first page, and a later page encoded
  // straight into reply rather than into a page of its own to copy. kNoMemory, with nothing
  // written, when the page's frame would take more than room bytes.
  [[nodiscard]] status_t write(const RegistryTable& table, Kind kind, const String16* after,
                               size_t room, Parcel* reply);

 private:
  struct Cache {
    uint64_t version = 0;
    Page first;  // null until asked for since the table's last change
  };

  // Replaces what reply held with the page's entries; kNoMemory, reply untouched, when their
  // frame would take more than room bytes.
  static status_t encode(const RegistryTable& table, Kind kind, const String16* after, size_t room,
                         Parcel* reply);

  Cache caches_[2];
};

}  // namespace quenda
