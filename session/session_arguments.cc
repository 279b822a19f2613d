// quenda-session's argument scan. It has one option of its own, so a table would add nothing;
// what matters is that the command's own options are never taken for the runner's.
#include "session/session_arguments.h"

#include <string_view>

namespace quenda {

status_t parseSessionArguments(std::span<const char* const> args, SessionArguments* parsed,
                               std::string* error) {
  SessionArguments result;
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg == "--help" || arg == "-h") {
      result.show_help = true;
      *parsed = std::move(result);
      return kOk;
    }
    if (arg.size() > 1 && arg.front() == '-') {
      *error = "unknown option " + std::string(arg);
      return kBadValue;
    }
    break;
  }
  if (i == args.size()) {
    *error = "no command given";
    return kBadValue;
  }
  result.command.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  *parsed = std::move(result);
  return kOk;
}

const char* sessionUsage() {
  return "usage: quenda-session [--] COMMAND [ARGS...]\n"
         "\n"
         "Runs COMMAND with a private quenda registry: starts quenda-registryd on a socket in a\n"
         "new temporary folder, sets QUENDA_REGISTRY to it for COMMAND, and stops the registry\n"
         "and removes the folder when COMMAND ends. Exits with COMMAND's status, 128+N when it\n"
         "was killed by signal N, and 127 when COMMAND or the registry could not be started.\n";
}

}  // namespace quenda
