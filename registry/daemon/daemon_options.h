// The registry daemon's command line: where it listens, its limits, and how it tells a parent
// that it is ready. Parsing is a pure function over the argument list, so it is tested without
// a process. Every limit is defined here once, with its reason.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "base/wire_format.h"
#include "quenda/status.h"
#include "registry/daemon/daemon_log.h"
#include "registry/registry_table.h"

namespace quenda {

inline constexpr char kDefaultRegistrySocket[] = "/run/quenda/registry";

// The smallest output bound that still lets every reply through: one whole frame.
inline constexpr size_t kMinOutputBytes = wire::kFrameHeaderSize + wire::kMaxParcelBytes;

struct DaemonOptions {
  std::string socket_path = kDefaultRegistrySocket;
  // Each connection may hold one partial frame and its pending output, so this caps the
  // daemon's memory; it also keeps within a usual descriptor limit.
  size_t max_connections = 1000;
  RegistryTable::Limits table;
  // Pending output per connection; a client that stops reading is dropped past it. Four
  // whole frames, so an honest client is never near it.
  size_t max_output_bytes = 4 * kMinOutputBytes;
  // When >= 0, "ready\n" is written to this descriptor once the socket listens, then it is
  // closed: a parent can start the daemon and wait for that line.
  int ready_fd = -1;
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
