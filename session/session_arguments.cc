// quenda-session's argument scan, over getopt_long. "+" ends the scan at the first word that
// is not an option, so the command's own options are never taken for the runner's.
#include "session/session_arguments.h"

#include <getopt.h>

#include <string_view>

namespace quenda {
namespace {

enum : int { kVersion = 256 };

constexpr option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

}  // namespace

status_t parseSessionArguments(std::span<const char* const> args, SessionArguments* parsed,
                               std::string* error) {
  SessionArguments result;
  // getopt_long wants argv as main has it: a program name first and writable pointers (it
  // writes through none of them, and with "+" it does not reorder them).
  std::vector<char*> argv = {const_cast<char*>("quenda-session")};
  for (const char* arg : args)
    argv.push_back(const_cast<char*>(arg));
  argv.push_back(nullptr);
  const int argc = static_cast<int>(argv.size() - 1);
  optind = 0;
  opterr = 0;
  for (;;) {
    const int option = getopt_long(argc, argv.data(), "+h", kLongOptions, nullptr);
    if (option == -1)
      break;
    if (option == 'h' || option == kVersion) {
      result.show_help = option == 'h';
      result.show_version = option == kVersion;
      *parsed = std::move(result);
      return kOk;
    }
    *error = "unknown option " + std::string(optopt != 0 && optopt < 256
                                                 ? std::string("-") + static_cast<char>(optopt)
                                                 : std::string(argv[optind - 1]));
    return kBadValue;
  }
  if (optind >= argc) {
    *error = "no command given";
    return kBadValue;
  }
  result.command.assign(argv.begin() + optind, argv.end() - 1);
  *parsed = std::move(result);
  return kOk;
}

const char* sessionUsage() {
  return "usage: quenda-session [--] COMMAND [ARGS...]\n"
         "       quenda-session --help | --version\n"
         "\n"
         "Runs COMMAND with a private quenda registry: starts quenda-registryd on a socket in a\n"
         "new temporary folder, sets QUENDA_REGISTRY to it for COMMAND, and stops the registry\n"
         "and removes the folder when COMMAND ends. Exits with COMMAND's status, 128+N when it\n"
         "was killed by signal N, and 127 when COMMAND or the registry could not be started.\n";
}

}  // namespace quenda
