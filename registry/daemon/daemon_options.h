// The registry daemon's command line: where it listens, its limits, and how it tells a parent
// that it is ready. Parsing is a pure function over the argument list, so it is tested without
// a process. Every limit is defined here once, with its reason.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "base/defaults.h"
#include "base/wire_format.h"
#include "quenda/status.h"
#include "registry/daemon/daemon_log.h"
#include "registry/registry_table.h"

namespace quenda {

inline constexpr const char* kDefaultRegistrySocket = defaults::kRegistryPath;

// The smallest per-user output bound that still lets every reply through: one whole frame.
inline constexpr size_t kMinOutputBytes = wire::kFrameHeaderSize + wire::kMaxParcelBytes;

// The limits a user's load or malice runs into. Each resource is charged to the peer's user,
// and a user may hold at most its own cap and at most half of what the other users leave free
// of the total (SharedQuota), so one user never locks another out. The defaults are generous
// for one user's own work (benchmarks, quenda-demo --many 20000).
struct DaemonOptions {
  std::string socket_path = kDefaultRegistrySocket;
  // Each connection costs a descriptor and a little memory; the daemon raises its descriptor
  // limit to fit, as far as the hard limit allows (beyond it, clients wait to be accepted).
  size_t max_connections = 16'384;
  size_t max_user_connections = 4'096;
  RegistryTable::Limits table;
  // Reply bytes waiting to be sent. A connection holds at most one reply (frames alternate),
  // so this bounds what clients that do not read can make the daemon hold; past it a request
  // is answered with the no-memory status alone.
  size_t max_output_bytes = size_t{256} << 20;
  size_t max_user_output_bytes = size_t{64} << 20;
  // A connection holding an incomplete frame this long is closed; idle ones stay.
  size_t partial_frame_timeout_ms = 10'000;
  // When >= 0, "ready\n" is written to this descriptor once the socket listens, then it is
  // closed: a parent can start the daemon and wait for that line.
  int ready_fd = -1;
  // How long after a start the names the previous daemon held stay reserved for their users
  // (name_reservations.h): long enough for every service's keeper to register again, which
  // takes a fraction of a second. 0: no reservations.
  size_t name_grace_ms = 5'000;
  // Who may register which names (registration_policy.h); empty: every user, every free name.
  std::string policy_path;
  // Lines below this priority are not written.
  LogLevel log_level = kDefaultLogLevel;
  bool show_help = false;
  bool show_version = false;
};

// Parses the arguments after the program name. kBadValue with *error set for an unknown
// option, a missing or malformed value, or a value out of range. Writes *options only on
// success.
[[nodiscard]] status_t parseDaemonOptions(std::span<const char* const> args, DaemonOptions* options,
                                          std::string* error);

// The usage text, for --help and after an error.
std::string daemonUsage();

}  // namespace quenda
