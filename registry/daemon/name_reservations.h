// NameReservations: names a registry held when it stopped, kept for the users that held them
// for a grace period after the next start, so that a service's keeper registers its names
// again before anyone else can take them, whatever the policy says.
//
// The daemon writes the names it holds, with their owners' users, to a file beside its socket
// (PATH.names): at most once a second while they change, and when it stops. Each write goes to
// a temporary file renamed over the old one, so a reader sees one whole list or the previous
// one. The file is readable by every user (mode 0644 whatever the umask), so that a daemon
// of another user on the same path later can read it. Nothing else is kept. Format, one name a
// line: "UID NAME\n" (names hold no blanks or line breaks). Not thread-safe: the daemon's loop owns
// it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quenda/status.h"
#include "quenda/string16.h"

namespace quenda {

class NameReservations {
 public:
  using Clock = std::chrono::steady_clock;
  // The names and their owners' users, as the daemon holds them.
  using Owners = std::vector<std::pair<String16, uid_t>>;

  // The file for the registry socket at endpoint; empty for an abstract one (no folder).
  static std::string pathFor(const std::string& endpoint);

  // Reads the file at path, if any, and reserves its names until now + grace. A missing file
  // reserves nothing; a file that is not a regular file of this process's user, root or the
  // owner of its folder, or is larger than the most names could need, is ignored with a
  // reason in *warning.
  void load(const std::string& path, Clock::time_point now, Clock::duration grace,
            std::string* warning);

  // The user a name is reserved for, when it is reserved at now for someone other than uid.
  [[nodiscard]] bool reservedForAnother(const String16& name, uid_t uid, Clock::time_point now,
                                        uid_t* holder) const;
  size_t size() const { return reserved_.size(); }

  // Writes owners to path, atomically; -errno on failure.
  [[nodiscard]] static status_t write(const std::string& path, const Owners& owners);
  // The same for a caller that visits its names rather than copying them: produce gives each
  // name and its owner's user to the line it is handed. The file goes out a buffer at a time,
  // never whole in memory: with 100,000 names it is megabytes, grown by doubling.
  using Line = std::function<void(const String16& name, uid_t owner)>;
  [[nodiscard]] static status_t writeLines(const std::string& path,
                                           const std::function<void(const Line&)>& produce);

 private:
  std::map<String16, uid_t> reserved_;
  Clock::time_point until_{};
};

}  // namespace quenda
