// RegistryTable: the registry's table of names, and the rules for them.
//
// A name is 1 to 255 UTF-16 code units with no control characters and no unpaired
// surrogates. A name belongs to the user that registered it: the same user (or root) may
// replace it, another may not. A registration lives until its connection closes
// (dropConnection). Not thread-safe: its owner serialises access.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>

#include "quenda/calling_identity.h"
#include "quenda/parcel.h"
#include "quenda/status.h"
#include "quenda/string16.h"
#include "quenda/vector.h"
#include "registry/shared_quota.h"

namespace quenda {

inline constexpr size_t kMaxNameLength = 255;  // code units; keeps every reply line bounded

class RegistryTable {
 public:
  struct Limits {
    // Names in the registry; each costs well under a kilobyte.
    size_t max_names = 100'000;
    // Names one user may hold, over all its connections; a user also holds at most half of
    // what the other users leave free (SharedQuota). Generous for one user's own work:
    // quenda-demo --many 20000 registers 20,004.
    size_t max_user_names = 50'000;
  };

  RegistryTable() : RegistryTable(Limits{}) {}
  explicit RegistryTable(Limits limits) : names_(limits.max_names, limits.max_user_names) {}

  // kBadValue for an invalid name, kPermissionDenied when another user (not root) owns the
  // name, kNoMemory when the registry or the caller's user is at its quota of names.
  [[nodiscard]] status_t add(const String16& name, const ObjectAddress& address,
                             const CallerIdentity& caller);
  std::optional<ObjectAddress> find(const String16& name) const;
  // Every name, sorted by code units.
  Vector<String16> names() const;
  // The names after `after` (all when null), in order, as many as fit in about byte_budget
  // bytes of reply (at least one); *more tells whether names were left out.
  Vector<String16> namesPage(const String16* after, size_t byte_budget, bool* more) const;
  // Forgets every name registered through that connection.
  void dropConnection(uint64_t connection);
  size_t size() const { return entries_.size(); }

  static bool isValidName(const String16& name);

 private:
  struct Entry {
    ObjectAddress address;
    uid_t owner_uid;
    uint64_t connection;
  };

  std::map<String16, Entry> entries_;
  SharedQuota names_;  // charged to each entry's owner
};

}  // namespace quenda
