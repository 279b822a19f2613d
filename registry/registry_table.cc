// RegistryTable: names, their owners and the connections that registered them. Every rule
// about names (validity, ownership, limits) is decided here, so the daemon and the in-process
// registry of the tests behave alike.
#include "registry/registry_table.h"

#include "quenda/code_points.h"

namespace quenda {
namespace {

bool isHighSurrogate(char16_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isLowSurrogate(char16_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

bool RegistryTable::isValidName(const String16& name) {
  if (name.empty() || name.size() > wire::kMaxNameLength)
    return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char32_t code_point = name[i];
    if (isLowSurrogate(name[i]))
      return false;
    if (isHighSurrogate(name[i])) {
      if (i + 1 >= name.size() || !isLowSurrogate(name[i + 1]))
        return false;
      code_point = 0x10000 + ((code_point - 0xD800) << 10) + (name[i + 1] - 0xDC00u);
      ++i;
    }
    if (isForbiddenInName(code_point))
      return false;
  }
  return true;
}

status_t RegistryTable::checkName(const String16& name, const CallerIdentity& caller,
                                  NameHolder* holder) const {
  if (!isValidName(name))
    return kBadValue;
  const auto existing = entries_.find(name);
  if (existing != entries_.end() && existing->second.connection != caller.connection) {
    if (holder != nullptr)
      *holder = NameHolder{existing->second.registration.owner_pid,
                           existing->second.registration.owner_uid};
    return kNameTaken;
  }
  return kOk;
}

status_t RegistryTable::add(const String16& name, const ObjectAddress& address,
                            const CallerIdentity& caller, NameHolder* holder) {
  if (const status_t status = checkName(name, caller, holder); status != kOk)
    return status;
  const auto existing = entries_.find(name);
  if (existing != entries_.end()) {
    // The holder points its own name elsewhere; it counts against nothing new.
    existing->second.registration.address = address;
    return kOk;
  }
  // A name costs its owner's user one name, whichever connection registered it.
  if (!names_.charge(caller.uid, 1))
    return kNoMemory;
  entries_.emplace(name, Entry{Registration{address, caller.uid, caller.pid}, caller.connection});
  return kOk;
}

std::optional<RegistryTable::Registration> RegistryTable::find(const String16& name) const {
  const auto found = entries_.find(name);
  if (found == entries_.end())
    return std::nullopt;
  return found->second.registration;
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
      names_.release(it->second.registration.owner_uid, 1);
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace quenda
