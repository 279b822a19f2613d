// DescriptorPool: sharing descriptor texts between registrations.
#include "registry/descriptor_pool.h"

#include <algorithm>

namespace quenda {

DescriptorPool::Text DescriptorPool::intern(const String16& text) {
  if (text.empty())
    return nullptr;
  const auto found = texts_.find(text);
  if (found != texts_.end()) {
    // The entry may outlive every holder; an expired one gets a fresh copy under its old key
    // without waiting for a sweep.
    if (Text held = found->second.lock())
      return held;
    Text fresh = std::make_shared<const String16>(text);
    found->second = fresh;
    return fresh;
  }
  if (texts_.size() >= sweep_at_)
    sweep();
  Text fresh = std::make_shared<const String16>(text);
  texts_.emplace(text, fresh);
  return fresh;
}

void DescriptorPool::sweep() {
  std::erase_if(texts_, [](const auto& entry) { return entry.second.expired(); });
  // Sweeps at twice the live count, never below 32: 40 live texts after a sweep put the next one
  // at 80.
  sweep_at_ = std::max(kFirstSweep, 2 * texts_.size());
}

const String16& textOf(const DescriptorPool::Text& text) {
  // A static, so the returned reference stays valid after the call.
  static const String16 kEmpty;
  return text == nullptr ? kEmpty : *text;
}

}  // namespace quenda
