// DescriptorPool: one shared copy of each descriptor text the registry holds. Thousands of
// names usually carry a handful of descriptors (every object of one interface has the same),
// so each registration holds a reference to the pool's copy instead of a copy of its own.
// The pool forgets a text once no registration holds it any more: it sweeps the texts nobody
// holds whenever it has doubled since the last sweep, so it never holds more than about twice
// the texts in use. Not thread-safe: its owner serialises access, as for the table.
#pragma once

#include <cstddef>
#include <map>
#include <memory>

#include "quenda/string16.h"

namespace quenda {

class DescriptorPool {
 public:
  using Text = std::shared_ptr<const String16>;

  // The shared copy of text (null for the empty text, which needs no copy).
  Text intern(const String16& text);
  // Texts the pool remembers, those nobody holds any more included until the next sweep.
  size_t size() const { return texts_.size(); }

 private:
  void sweep();

  std::map<String16, std::weak_ptr<const String16>, std::less<>> texts_;
  size_t sweep_at_ = kFirstSweep;
  static constexpr size_t kFirstSweep = 32;
};

// The text behind a pool reference; the empty text for null.
const String16& textOf(const DescriptorPool::Text& text);

}  // namespace quenda
