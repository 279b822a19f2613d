// Parsing quenda-demo's command line with getopt_long, which also takes "--name=VALUE" and
// unambiguous abbreviations. The messages are the program's own (opterr = 0).
#include "services/demo_options.h"

#include <getopt.h>

#include <charconv>
#include <cstring>
#include <string_view>
#include <vector>

namespace quenda::demo {
namespace {

// The ids start at 256 so that none equals a short option character such as 'h' or getopt_long's
// ':' and '?' returns; the unknown-option branch relies on this split.
enum : int { kNamePrefix = 256, kMany, kBroken, kVersion };

// getopt_long needs the all-zero row to end the table.
constexpr option kLongOptions[] = {
    {"name-prefix", required_argument, nullptr, kNamePrefix},
    {"many", required_argument, nullptr, kMany},
    {"broken", no_argument, nullptr, kBroken},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

// True only for a non-empty run of decimal digits with nothing after it, at most kMaxManyNames:
// "12x" stops early at the 'x', a sign or space fails, and "20001" parses but is out of range.
bool parseCount(std::string_view value, size_t* count) {
  const auto [end, failure] = std::from_chars(value.data(), value.data() + value.size(), *count);
  return !value.empty() && failure == std::errc() && end == value.data() + value.size() &&
         *count <= kMaxManyNames;
}

}  // namespace

status_t parseDemoOptions(int argc, const char* const* argv, DemoOptions* options,
                          std::string* error) {
  // The options are filled here and moved out only at the end, so *options stays untouched on any
  // failure.
  DemoOptions parsed;
  // getopt_long wants writable pointers; it does not write through them, and "+" keeps it
  // from reordering them.
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i)
    args.push_back(const_cast<char*>(argv[i]));
  args.push_back(nullptr);
  // Under glibc, zero forces getopt to start over, so the function can parse more than one command
  // line in a process.
  optind = 0;
  opterr = 0;
  for (;;) {
    // The leading "+" stops parsing at the first operand, and the ':' makes a missing value return
    // ':' rather than '?'.
    const int option = getopt_long(argc, args.data(), "+:h", kLongOptions, nullptr);
    if (option == -1)
      break;
    switch (option) {
      case kNamePrefix:
        parsed.name_prefix = optarg;
        break;
      case kMany: {
        size_t count = 0;
        if (!parseCount(optarg, &count)) {
          *error = "--many wants a count from 0 to " + std::to_string(kMaxManyNames) + ", not " +
                   std::string(optarg);
          return kBadValue;
        }
        parsed.many = count;
        break;
      }
      case kBroken:
        parsed.broken = true;
        break;
      case 'h':
        parsed.help = true;
        break;
      case kVersion:
        parsed.version = true;
        break;
      // getopt_long has already stepped past the option that lacks its value, so it sits just
      // before optind.
      case ':':
        *error = "missing value for " + std::string(args[optind - 1]);
        return kBadValue;
      // A nonzero optopt below 256 is an unknown short letter, shown as "-x"; otherwise the long
      // option is shown as it was typed.
      default:
        *error = "unknown option " + std::string(optopt != 0 && optopt < 256
                                                     ? std::string("-") + static_cast<char>(optopt)
                                                     : std::string(args[optind - 1]));
        return kBadValue;
    }
  }
  // The program takes no operands, so anything left after parsing stops is an error.
  if (optind < argc) {
    *error = "unexpected argument " + std::string(argv[optind]);
    return kBadValue;
  }
  *options = std::move(parsed);
  return kOk;
}

}  // namespace quenda::demo
