// quenda-idl's command line. getopt_long reports problems itself unless told not to; its
// messages are replaced by the tool's own one-line ones, so that every mistake reads alike.
#include "idl/generator/idl_command_line.h"

#include <getopt.h>

#include <string>
#include <string_view>

namespace quenda::idl {
namespace {

constexpr int kVersionOption = 256;

constexpr option kLongOptions[] = {
    {"output", required_argument, nullptr, 'o'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersionOption},
    {nullptr, 0, nullptr, 0},
};

// The option getopt_long stopped at: a long one is its whole word; a short one may sit in a
// cluster ("-hx"), so it is named on its own.
std::string offendingWord(std::string_view word) {
  if (word.starts_with("--") || optopt == 0)
    return std::string(word);
  return std::string("-") + static_cast<char>(optopt);
}

}  // namespace

IdlCommandLine parseIdlCommandLine(int argc, char** argv) {
  IdlCommandLine line;
  // optind 0 starts a fresh scan (glibc), also after an earlier one in this process.
  optind = 0;
  opterr = 0;
  for (;;) {
    const int option = ::getopt_long(argc, argv, ":o:h", kLongOptions, nullptr);
    if (option == -1)
      break;
    switch (option) {
      case 'o':
        line.output = optarg;
        break;
      case 'h':
        line.help = true;
        break;
      case kVersionOption:
        line.version = true;
        break;
      case ':':
        if (line.error.empty())
          line.error = "quenda-idl: option " + offendingWord(argv[optind - 1]) + " needs a value";
        break;
      default:
        if (line.error.empty())
          line.error = "quenda-idl: unexpected argument " + offendingWord(argv[optind - 1]);
        break;
    }
  }
  if (line.help || line.version) {
    line.error.clear();
    return line;
  }
  if (!line.error.empty())
    return line;
  if (optind < argc)
    line.input = argv[optind++];
  if (optind < argc)
    line.error = std::string("quenda-idl: unexpected argument ") + argv[optind];
  else if (line.input.empty())
    line.error = "quenda-idl: no definition file given";
  return line;
}

}  // namespace quenda::idl
