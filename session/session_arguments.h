// quenda-session's command line: "[--help | --version] [--] COMMAND [ARGS...]". A pure function
// over the argument list, so that it is tested without a process.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "quenda/status.h"

namespace quenda {

struct SessionArguments {
  // The program and its arguments; empty with show_help or show_version.
  std::vector<std::string> command;
  bool show_help = false;
  bool show_version = false;
};

// Parses the arguments after the program name. Options are only read before the command:
// everything from the first word that is not an option (or after "--") belongs to it.
// kBadValue with *error set for an unknown option or a missing command.
[[nodiscard]] status_t parseSessionArguments(std::span<const char* const> args,
                                             SessionArguments* parsed, std::string* error);

const char* sessionUsage();

}  // namespace quenda
