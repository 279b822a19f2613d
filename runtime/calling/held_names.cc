// HeldNames: one text buffer, entries in registration order, and a linear-probing index.
#include "runtime/calling/held_names.h"

#include <functional>
#include <utility>

namespace quenda {

std::u16string_view HeldNames::name(size_t position) const {
  const Entry& entry = entries_[position];
  return std::u16string_view(text_).substr(entry.offset, entry.length);
}

size_t HeldNames::slotFor(std::u16string_view name) const {
  const size_t mask = slots_.size() - 1;
  size_t slot = std::hash<std::u16string_view>{}(name)&mask;
  // Stops at a free slot or at the one whose entry has this name; the half-empty table guarantees
  // a free slot ends the loop.
  while (slots_[slot] != 0 && this->name(slots_[slot] - 1) != name)
    slot = (slot + 1) & mask;
  return slot;
}

void HeldNames::rebuildSlots(size_t count) {
  slots_.assign(count, 0);
  for (size_t position = 0; position < entries_.size(); ++position)
    slots_[slotFor(name(position))] = static_cast<uint32_t>(position + 1);
}

void HeldNames::put(std::u16string_view name, const sp<IBinder>& object) {
  // Grows before probing so at most half the slots are used: with 8 entries in 16 slots, (8+1)*2 =
  // 18 > 16, so the index doubles to 32 before the ninth goes in.
  if ((entries_.size() + 1) * 2 > slots_.size())
    rebuildSlots(slots_.empty() ? 16 : slots_.size() * 2);
  const size_t slot = slotFor(name);
  // A name already held keeps its position and text; only its object changes.
  if (slots_[slot] != 0) {
    entries_[slots_[slot] - 1].object = object;
    return;
  }
  entries_.push_back(
      {static_cast<uint32_t>(text_.size()), static_cast<uint32_t>(name.size()), object});
  text_.append(name);
  slots_[slot] = static_cast<uint32_t>(entries_.size());
}

bool HeldNames::remove(std::u16string_view name) {
  if (slots_.empty() || slots_[slotFor(name)] == 0)
    return false;
  // Rebuilt from scratch so the text buffer loses the name's code units; later entries move down
  // one position but keep their order.
  HeldNames kept;
  for (size_t position = 0; position < entries_.size(); ++position) {
    if (this->name(position) != name)
      kept.put(this->name(position), entries_[position].object);
  }
  *this = std::move(kept);
  return true;
}

}  // namespace quenda
