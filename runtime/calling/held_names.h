// HeldNames: the names a process registered, each with its object, in the order first
// registered. A process may hold tens of thousands of names, so each is stored once: the
// text of every name in one buffer, a 16-byte entry per name, and an open-addressed index of
// 32-bit entry numbers for finding a name in constant time. Not thread-safe: the keeper's
// mutex guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quenda/ibinder.h"

namespace quenda {

class HeldNames {
 public:
  // Holds name with object; a name already held keeps its place and points at object now.
  void put(std::u16string_view name, const sp<IBinder>& object);
  // Forgets name; false when it was not held. Linear in the names held: it is rare.
  bool remove(std::u16string_view name);

  size_t size() const { return entries_.size(); }
  std::u16string_view name(size_t position) const;
  const sp<IBinder>& object(size_t position) const { return entries_[position].object; }

 private:
  struct Entry {
    uint32_t offset;  // into text_
    uint32_t length;  // in code units
    sp<IBinder> object;
  };
  // The slot that holds name's entry number, or the empty slot where it belongs.
  // REQUIRES: slots_ not empty and not full.
  size_t slotFor(std::u16string_view name) const;
  // Rebuilds slots_ with `count` slots (a power of two) from entries_.
  void rebuildSlots(size_t count);

  std::u16string text_;         // every held name, one after another
  std::vector<Entry> entries_;  // in the order first registered
  // Each slot is an entry's position plus one, 0 when free; at most half of them are used,
  // so probes stay short.
  std::vector<uint32_t> slots_;
};

}  // namespace quenda
