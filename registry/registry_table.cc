// RegistryTable: names, their owners and the connections that registered them. Every rule
// about names (validity, ownership, limits) is decided here, so the daemon and the in-process
// registry of the tests behave alike; validity is the platform's serviceNameProblem, which
// mardle applies too.
#include "registry/registry_table.h"

#include <time.h>

#include <chrono>

#include "quenda/code_points.h"

namespace quenda {
namespace {

int64_t bootTimeNs() {
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

bool RegistryTable::isValidName(const String16& name) {
  return serviceNameProblem(name.view()).empty();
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
                            const CallerIdentity& caller, NameHolder* holder,
                            const String16* descriptor, status_t descriptor_status) {
  if (const status_t status = checkName(name, caller, holder); status != kOk)
    return status;
  Registration registration{address, caller.uid, caller.pid, kTimedOut, {}, 0, 0};
  registration.registered_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count();
  registration.registered_boot_ns = bootTimeNs();
  if (descriptor != nullptr)
    describe(registration, descriptor_status, *descriptor);
  const auto existing = entries_.find(name);
  if (existing != entries_.end()) {
    // The holder points its own name elsewhere; it counts against nothing new.
    existing->second.registration = std::move(registration);
    ++version_;
    return kOk;
  }
  // A name costs its owner's user one name, whichever connection registered it.
  if (!names_.charge(caller.uid, 1))
    return kNoMemory;
  const auto added = entries_.emplace(name, Entry{std::move(registration), caller.connection});
  by_connection_[caller.connection].push_back(added.first);
  ++version_;
  return kOk;
}

void RegistryTable::setDescriptor(const String16& name, const ObjectAddress& address,
                                  status_t status, const String16& descriptor) {
  const auto found = entries_.find(name);
  if (found == entries_.end())
    return;
  Registration& registration = found->second.registration;
  // An answer about an object the name no longer names, or for a name described meanwhile by
  // its registrant, is stale.
  if (registration.address != address || registration.descriptor_status != kTimedOut ||
      registration.descriptor != nullptr) {
    return;
  }
  describe(registration, status, descriptor);
  ++version_;
}

void RegistryTable::describe(Registration& registration, status_t status,
                             const String16& descriptor) {
  if (status == kOk && descriptor.size() > wire::kMaxDescriptorLength) {
    registration.descriptor_status = kTooLarge;
    registration.descriptor = nullptr;
    return;
  }
  registration.descriptor_status = status;
  registration.descriptor = status == kOk ? descriptors_.intern(descriptor) : nullptr;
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

void RegistryTable::visit(
    const std::function<void(const String16&, const Registration&)>& visit) const {
  for (const auto& [name, entry] : entries_)
    visit(name, entry.registration);
}

Vector<String16> RegistryTable::namesPage(const String16* after, size_t byte_budget,
                                          bool* more) const {
  Vector<String16> page;
  for (const Listed& listed : listingPage(after, byte_budget, false, more))
    page.add(*listed.name);
  return page;
}

std::vector<RegistryTable::Listed> RegistryTable::listingPage(const String16* after,
                                                              size_t byte_budget, bool described,
                                                              bool* more,
                                                              size_t* entry_bytes) const {
  // A string entry: tag, count, the code units, padding.
  const auto string_cost = [](const String16& text) {
    return 8 + ((text.size() * 2 + 3) & ~size_t{3});
  };
  std::vector<Listed> page;
  size_t used = 0;
  auto it = after == nullptr ? entries_.begin() : entries_.upper_bound(*after);
  for (; it != entries_.end(); ++it) {
    size_t cost = string_cost(it->first);
    if (described)
      cost += 8 + string_cost(textOf(it->second.registration.descriptor));  // and an i32 status
    if (!page.empty() && used + cost > byte_budget)
      break;
    used += cost;
    page.push_back({&it->first, &it->second.registration});
  }
  *more = it != entries_.end();
  if (entry_bytes != nullptr)
    *entry_bytes = used;
  return page;
}

void RegistryTable::dropConnection(
    uint64_t connection, const std::function<void(const String16&, const Registration&)>& dropped) {
  // Only that connection's names are visited: a client that connects and hangs up in a loop
  // must not cost a walk over every name each time.
  const auto found = by_connection_.find(connection);
  if (found == by_connection_.end())
    return;
  for (const Entries::iterator entry : found->second) {
    names_.release(entry->second.registration.owner_uid, 1);
    if (dropped)
      dropped(entry->first, entry->second.registration);
    entries_.erase(entry);
  }
  by_connection_.erase(found);
  ++version_;
}

}  // namespace quenda
