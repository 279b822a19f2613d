// RegistryTable: names, their owners and the connections that registered them. Every rule
// about names (validity, ownership, limits) is decided here, so the daemon and the in-process
// registry of the tests behave alike.
#include "registry/registry_table.h"

namespace quenda {
namespace {

constexpr uid_t kRootUid = 0;

bool isControl(char16_t unit) {
  return unit <= 0x1F || (unit >= 0x7F && unit <= 0x9F);
}
bool isHighSurrogate(char16_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isLowSurrogate(char16_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

bool RegistryTable::isValidName(const String16& name) {
  if (name.empty() || name.size() > kMaxNameLength)
    return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char16_t unit = name[i];
    if (isControl(unit) || isLowSurrogate(unit))
      return false;
    if (isHighSurrogate(unit)) {
      if (i + 1 >= name.size() || !isLowSurrogate(name[i + 1]))
        return false;
      ++i;
    }
  }
  return true;
}

status_t RegistryTable::add(const String16& name, const ObjectAddress& address,
                            const CallerIdentity& caller) {
  if (!isValidName(name))
    return kBadValue;
  const auto existing = entries_.find(name);
  const bool replacing = existing != entries_.end();
  if (replacing && existing->second.owner_uid != caller.uid && caller.uid != kRootUid)
    return kPermissionDenied;
  // A name costs its owner's user one name, whichever connection registered it.
  const bool new_owner = !replacing || existing->second.owner_uid != caller.uid;
  if (new_owner && !names_.charge(caller.uid, 1))
    return kNoMemory;
  if (replacing && new_owner)
    names_.release(existing->second.owner_uid, 1);
  entries_[name] = Entry{address, caller.uid, caller.connection};
  return kOk;
}

std::optional<ObjectAddress> RegistryTable::find(const String16& name) const {
  const auto found = entries_.find(name);
  if (found == entries_.end())
    return std::nullopt;
  return found->second.address;
}

Vector<String16> RegistryTable::names() const {
  Vector<String16> names;
  names.reserve(entries_.size());
  // std::map keeps String16 ordered by code units already.
  for (const auto& [name, entry] : entries_)
    names.add(name);
  return names;
}

Vector<String16> RegistryTable::namesPage(const String16* after, size_t byte_budget,
                                          bool* more) const {
  Vector<String16> page;
  size_t used = 0;
  auto it = after == nullptr ? entries_.begin() : entries_.upper_bound(*after);
  for (; it != entries_.end(); ++it) {
    // A string entry: tag, count, the code units, padding.
    const size_t cost = 8 + ((it->first.size() * 2 + 3) & ~size_t{3});
    if (!page.empty() && used + cost > byte_budget)
      break;
    used += cost;
    page.add(it->first);
  }
  *more = it != entries_.end();
  return page;
}

void RegistryTable::dropConnection(uint64_t connection) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second.connection == connection) {
      names_.release(it->second.owner_uid, 1);
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace quenda
