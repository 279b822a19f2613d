// TextPool: one shared copy of each text the registry holds many times over. Thousands of
// names usually carry a handful of descriptors (every object of one interface has the same)
// and a handful of endpoints (every name a process registers is at its one endpoint), so each
// registration holds a reference to the pool's copy instead of a copy of its own. The pool
// forgets a text once no registration holds it any more: it sweeps the texts only it holds
// whenever it has doubled since the last sweep, so it never holds more than about twice the
// texts in use. Not thread-safe: its owner serialises access, as for the table.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <set>

namespace quenda {

template <typename T>
class TextPool {
 public:
  using Text = std::shared_ptr<const T>;

  // The shared copy of text (null for the empty text, which needs no copy).
  Text intern(const T& text) {
    if (text.empty())
      return nullptr;
    if (const auto found = texts_.find(text); found != texts_.end())
      return *found;
    if (texts_.size() >= sweep_at_)
      sweep();
    return *texts_.insert(std::make_shared<const T>(text)).first;
  }
  // Texts the pool remembers, those nobody else holds included until the next sweep.
  size_t size() const { return texts_.size(); }

 private:
  // The set holds the shared copies themselves, ordered by their text, so a text costs one
  // copy and one set node, not a key beside the copy.
  struct ByText {
    using is_transparent = void;
    bool operator()(const Text& a, const Text& b) const { return *a < *b; }
    bool operator()(const Text& a, const T& b) const { return *a < b; }
    bool operator()(const T& a, const Text& b) const { return a < *b; }
  };

  void sweep() {
    // Single-threaded: a count of one is the pool's own reference, and stays so.
    std::erase_if(texts_, [](const Text& text) { return text.use_count() == 1; });
    sweep_at_ = std::max(kFirstSweep, 2 * texts_.size());
  }

  std::set<Text, ByText> texts_;
  size_t sweep_at_ = kFirstSweep;
  static constexpr size_t kFirstSweep = 32;
};

// The text behind a pool reference; the empty text for null.
template <typename T>
const T& textOf(const std::shared_ptr<const T>& text) {
  static const T kEmpty;
  return text == nullptr ? kEmpty : *text;
}

}  // namespace quenda
