// RegistryTable: the registry's table of names, and the rules for them.
//
// A name is 1 to 255 UTF-16 code units of well-formed UTF-16 with no code point that
// isForbiddenInName refuses (controls, format characters, separators, white space, invisible,
// private-use and noncharacter code points), so no two names that differ can look alike by
// invisible means. A live name belongs to the connection that registered it: only that
// connection may register it again (to point it elsewhere), nobody else, root included. A
// registration lives until its connection closes (dropConnection). Not thread-safe: its
// owner serialises access.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/wire_format.h"
#include "quenda/calling_identity.h"
#include "quenda/parcel.h"
#include "quenda/service_manager.h"
#include "quenda/status.h"
#include "quenda/string16.h"
#include "quenda/vector.h"
#include "registry/shared_quota.h"
#include "registry/text_pool.h"

namespace quenda {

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

  // What find gives: where the object is and who registered it (the identity of the
  // registering connection), and the object's descriptor as the listing shows it:
  // descriptor_status is kOk when descriptor is the object's, kTimedOut while a registration
  // that came without one waits for its object to answer (or when it did not), kTooLarge for
  // one over wire::kMaxDescriptorLength.
  struct Registration {
    ObjectAddress address;
    uid_t owner_uid;
    pid_t owner_pid;
    status_t descriptor_status = kTimedOut;
    // Shared with every registration of the same descriptor (textOf gives the text).
    TextPool<String16>::Text descriptor;
    // When add took it: ms since the epoch, and CLOCK_BOOTTIME in ns, the clock a process's
    // start time is kept in, so that a pid recycled since can be told from the registrant.
    int64_t registered_ms = 0;
    int64_t registered_boot_ns = 0;
  };

  // One name of a listing page and what the listing shows of it; both live until the table
  // changes.
  struct Listed {
    const String16* name;
    status_t descriptor_status;
    const String16* descriptor;  // the empty text when there is none
  };
  // What visit and dropConnection tell of a name beside it: who registered it.
  using OwnerVisitor = std::function<void(const String16& name, uid_t uid, pid_t pid)>;

  // kBadValue for an invalid name; kNameTaken when another connection holds the name, with
  // the holder in *holder (when not null); kNoMemory when the registry or the caller's user
  // is at its quota of names.
  // With descriptor null, the registration waits for setDescriptor; descriptor_status other
  // than kOk says why the registrant has none to give.
  [[nodiscard]] status_t add(const String16& name, const ObjectAddress& address,
                             const CallerIdentity& caller, NameHolder* holder = nullptr,
                             const String16* descriptor = nullptr,
                             status_t descriptor_status = kOk);
  // What the object at address answered to the registry's descriptor query (status kOk with
  // its descriptor, or the failure): kept for name while it still waits for it there.
  void setDescriptor(const String16& name, const ObjectAddress& address, status_t status,
                     const String16& descriptor);
  // The refusals of add that depend on the name alone (kBadValue, kNameTaken), without
  // adding: lets the registry decide those before it does costlier checks.
  [[nodiscard]] status_t checkName(const String16& name, const CallerIdentity& caller,
                                   NameHolder* holder = nullptr) const;
  std::optional<Registration> find(const String16& name) const;
  // Every name, sorted by code units.
  Vector<String16> names() const;
  // The names after `after` (all when null), in order, as many as fit in about byte_budget
  // bytes of reply (at least one); *more tells whether names were left out.
  Vector<String16> namesPage(const String16* after, size_t byte_budget, bool* more) const;
  // The same for a page whose entries carry their descriptors too (described), or not;
  // *entry_bytes, when given, is what the page's entries take in a parcel.
  std::vector<Listed> listingPage(const String16* after, size_t byte_budget, bool described,
                                  bool* more, size_t* entry_bytes = nullptr) const;
  // Calls visit with every name and its owner, in order.
  void visit(const OwnerVisitor& visit) const;
  // Changes with every change of what a listing shows, so that pages can be kept until then.
  uint64_t version() const { return version_; }
  // Forgets every name registered through that connection, calling dropped (when given) with
  // each just before it goes: a connection may hold tens of thousands, so they are not
  // gathered in a list first.
  void dropConnection(uint64_t connection, const OwnerVisitor& dropped = nullptr);
  size_t size() const { return entries_.size(); }

  static bool isValidName(const String16& name);

 private:
  // A registration as the table keeps it: a Registration with the endpoint's text shared by
  // every name at it rather than copied into each (a table of 100,000 names usually holds a
  // handful of endpoints), and the connection that registered it: 72 bytes a name, where a
  // Registration and the connection took 96 and the endpoint's copy a block of its own.
  struct Entry {
    TextPool<std::string>::Text endpoint;
    uint32_t handle;
    uid_t owner_uid;
    pid_t owner_pid;
    status_t descriptor_status;
    TextPool<String16>::Text descriptor;
    int64_t registered_ms;
    int64_t registered_boot_ns;
    uint64_t connection;
  };

  void describe(Entry& entry, status_t status, const String16& descriptor);

  using Entries = std::map<String16, Entry>;

  Entries entries_;
  // The entries each connection registered, so that a closing connection costs its own names.
  // Held as positions in entries_ (which stay valid until the entry is erased, and only
  // dropConnection erases), not as second copies of the names.
  std::unordered_map<uint64_t, std::vector<Entries::iterator>> by_connection_;
  SharedQuota names_;  // charged to each entry's owner
  TextPool<String16> descriptors_;
  TextPool<std::string> endpoints_;
  uint64_t version_ = 0;
};

}  // namespace quenda
