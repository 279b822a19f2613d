// RegistrationPolicy: which users and groups may register which names with the daemon. It
// is read from a small line-based file (docs/registration_policy.md; an example for a
// system-wide registry is registry/policy/system.policy):
//
//   # comment
//   allow user root any any-process
//   allow group quenda prefix org.example.
//   deny user * name demo
//   allow user * any
//
// Each rule is VERB WHO WHAT [any-process]: VERB is allow or deny; WHO is `user NAME|UID|*`
// or `group NAME|GID`; WHAT is `name NAME` (that name only), `prefix TEXT` (every name that
// starts with TEXT) or `any`. The first rule whose WHO and WHAT match decides; when none does,
// the registration is refused. `any-process` lets the endpoint be served by another process
// of the same user (without it, the registering process itself must listen there).
// `#` starts a comment where it starts a word (at the start of a line or after a blank); inside
// a word it is part of the word, so a name may hold it.
// Finding and listing names is not governed here: whoever can open the socket may do both.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quenda/calling_identity.h"
#include "quenda/status.h"
#include "quenda/string16.h"

namespace quenda {

// Looks users and groups up by name (and a group's members) when a policy is read, so that
// deciding never waits on the system's user database. Replaceable in tests.
class AccountLookup {
 public:
  virtual ~AccountLookup() = default;
  virtual std::optional<uid_t> userId(const std::string& name) const = 0;
  virtual std::optional<gid_t> groupId(const std::string& name) const = 0;
  // Every user who has the group: listed as its member in the group database, or with it as
  // primary group in the user database (so that switching one's process group, as sg does,
  // never slips past a rule for a group one has).
  virtual std::vector<uid_t> groupMembers(gid_t group) const = 0;
};

// The system's user and group database (getpwnam_r, getgrnam_r, getgrgid_r).
const AccountLookup& systemAccounts();

class RegistrationPolicy {
 public:
  // A policy is a short list written by an administrator; anything larger is a mistake.
  static constexpr size_t kMaxPolicyBytes = size_t{1} << 20;

  struct Decision {
    bool allowed = false;
    // The endpoint may be another process's of the same user.
    bool any_process = false;
  };

  // No file: every user may register every free name, served by its own process.
  RegistrationPolicy();

  // Reads a policy from text. On a mistake: kBadValue, and *error is "LINE: reason" for
  // the first wrong line (lines count from 1); a word the reason quotes is cut to a few dozen
  // characters, so an error is always one short line.
  [[nodiscard]] static status_t parse(std::string_view text, const AccountLookup& accounts,
                                      RegistrationPolicy* policy, std::string* error);
  // Reads the file at path, which must be a regular file of at most kMaxPolicyBytes (a FIFO
  // or a device is refused without waiting on it). On a mistake: kBadValue (or the read's
  // -errno), and *error is "PATH:LINE: reason" (or "PATH: reason" when it cannot be read at
  // all). May wait on the user database: the daemon calls it off its loop once it serves.
  [[nodiscard]] static status_t load(const std::string& path, const AccountLookup& accounts,
                                     RegistrationPolicy* policy, std::string* error);

  Decision decide(const String16& name, const CallerIdentity& caller) const;

 private:
  enum class Who { kAnyUser, kUser, kGroup };
  enum class What { kName, kPrefix, kAny };
  struct Rule {
    bool allow;
    Who who;
    uid_t uid;
    gid_t gid;
    std::vector<uid_t> members;  // of the group, resolved when read
    What what;
    String16 text;  // the name or the prefix
    bool any_process;
  };

  static status_t parseRule(const std::vector<std::string_view>& words,
                            const AccountLookup& accounts, Rule* rule, std::string* reason);
  static bool matchesWho(const Rule& rule, const CallerIdentity& caller);
  static bool matchesWhat(const Rule& rule, const String16& name);

  std::vector<Rule> rules_;
};

}  // namespace quenda
