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
      *holder = NameHolder{existing->second.owner_pid, existing->second.owner_uid};
    return kNameTaken;
  }
  return kOk;
}

status_t RegistryTable::add(const String16& name, const ObjectAddress& address,
                            const CallerIdentity& caller, NameHolder* holder,
                            const String16* descriptor, status_t descriptor_status) {
  if (const status_t status = checkName(name, caller, holder); status != kOk)
    return status;
  Entry entry{endpoints_.intern(address.endpoint),
              address.handle,
              caller.uid,
              caller.pid,
              kTimedOut,
              nullptr,
              std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count(),
              bootTimeNs(),
              caller.connection};
  if (descriptor != nullptr)
    describe(entry, descriptor_status, *descriptor);
  const auto existing = entries_.find(name);
  if (existing != entries_.end()) {
    // The holder points its own name elsewhere; it counts against nothing new.
    existing->second = std::move(entry);
    ++version_;
    return kOk;
  }
  // A name costs its owner's user one name, whichever connection registered it.
  if (!names_.charge(caller.uid, 1))
    return kNoMemory;
  const auto added = entries_.emplace(name, std::move(entry));
  by_connection_[caller.connection].push_back(added.first);
  ++version_;
  return kOk;
}

void RegistryTable::setDescriptor(const String16& name, const ObjectAddress& address,
                                  status_t status, const String16& descriptor) {
  const auto found = entries_.find(name);
  if (found == entries_.end())
    return;
  Entry& entry = found->second;
  // An answer about an object the name no longer names, or for a name described meanwhile by
  // its registrant, is stale.
  if (entry.handle != address.handle || textOf(entry.endpoint) != address.endpoint ||
      entry.descriptor_status != kTimedOut || entry.descriptor != nullptr) {
    return;
  }
  describe(entry, status, descriptor);
  ++version_;
}

void RegistryTable::describe(Entry& entry, status_t status, const String16& descriptor) {
  if (status == kOk && descriptor.size() > wire::kMaxDescriptorLength) {
    entry.descriptor_status = kTooLarge;
    entry.descriptor = nullptr;
    return;
  }
  entry.descriptor_status = status;
  entry.descriptor = status == kOk ? descriptors_.intern(descriptor) : nullptr;
}

std::optional<RegistryTable::Registration> RegistryTable::find(const String16& name) const {
  const auto found = entries_.find(name);
  if (found == entries_.end())
    return std::nullopt;
  const Entry& entry = found->second;
  return Registration{ObjectAddress{textOf(entry.endpoint), entry.handle},
                      entry.owner_uid,
                      entry.owner_pid,
                      entry.descriptor_status,
                      entry.descriptor,
                      entry.registered_ms,
                      entry.registered_boot_ns};
}

Vector<String16> RegistryTable::names() const {
  Vector<String16> names;
  names.reserve(entries_.size());
  // std::map keeps String16 ordered by code units already.
  for (const auto& [name, entry] : entries_)
    names.add(name);
  return names;
}

void RegistryTable::visit(const OwnerVisitor& visit) const {
  for (const auto& [name, entry] : entries_)
    visit(name, entry.owner_uid, entry.owner_pid);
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
    const String16& descriptor = textOf(it->second.descriptor);
    if (described)
      cost += 8 + string_cost(descriptor);  // and an i32 status
    if (!page.empty() && used + cost > byte_budget)
      break;
    used += cost;
    page.push_back({&it->first, it->second.descriptor_status, &descriptor});
  }
  *more = it != entries_.end();
  if (entry_bytes != nullptr)
    *entry_bytes = used;
  return page;
}

void RegistryTable::dropConnection(uint64_t connection, const OwnerVisitor& dropped) {
  // Only that connection's names are visited: a client that connects and hangs up in a loop
  // must not cost a walk over every name each time.
  const auto found = by_connection_.find(connection);
  if (found == by_connection_.end())
    return;
  for (const Entries::iterator entry : found->second) {
    names_.release(entry->second.owner_uid, 1);
    if (dropped)
      dropped(entry->first, entry->second.owner_uid, entry->second.owner_pid);
    entries_.erase(entry);
  }
  by_connection_.erase(found);
  ++version_;
}

}  // namespace quenda
