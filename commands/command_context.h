// CommandContext: the state one run of mardle carries from the option scan through a command,
// and the exit statuses it can end with. The entry owns the one instance; commands report back
// only through it (status, usage flag, cursor).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "commands/event_listener.h"
#include "quenda/ref_base.h"

namespace mardle {

inline constexpr int kExitOk = 0;
// A command-line error, a call to a service that does not exist or did not answer its
// descriptor query, or a transaction that failed.
inline constexpr int kExitCommandLineError = 10;
// No registry could be reached, or it failed to answer a lookup or the listing.
inline constexpr int kExitNoRegistry = 20;

struct CommandContext {
  int exit_status = kExitOk;
  // Set when the run is to end with the usage text.
  bool usage_requested = false;
  // The arguments as the process received them, less the options found after the command
  // word (the option scan removes those); argv[0] is the program path.
  int argc = 0;
  char** argv = nullptr;
  // The index of the next argument to read. It only moves forward.
  int cursor = 0;
  // --json: the commands write one JSON document instead of their text.
  bool json = false;
  // monitor's --payload: the calls it follows are printed with their parcels' bytes.
  bool trace_payload = false;
  // call's --oneway: the call is sent one way, and nothing is printed when it went out.
  bool oneway = false;
  // call's --count: how many events a listener waits for before mardle ends.
  std::optional<uint32_t> event_count = std::nullopt;
  // The listener the call's arguments hand out ("@" or "listener"), once one does.
  quenda::sp<EventListener> listener = {};

  bool hasArgument() const { return cursor < argc; }
  const char* currentArgument() const { return argv[cursor]; }
};

// Writes "mardle: " and message as one line to aerr, and marks the run as a command-line
// error that ends with the usage text.
void reportCommandLineError(CommandContext& context, std::string_view message);

// Writes "mardle: " and message as one line to aerr and ends the run with exit_status; no
// usage text follows.
void reportFailure(CommandContext& context, int exit_status, std::string_view message);

}  // namespace mardle
