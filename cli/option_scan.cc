// The option scan, over getopt_long. "+" keeps glibc from moving options found after the
// command word to the front, ":" makes a missing value come back as ':', and the diagnostics
// are the tool's own (opterr = 0) so that they name "mardle" whatever argv[0] is. getopt keeps
// its state in globals: setting optind to 0 makes glibc start afresh, which a second run in
// the same process needs.
#include "cli/option_scan.h"

#include <getopt.h>
#include <string.h>

#include <string_view>

#include "cli/duration_text.h"

namespace mardle {
namespace {

// '?' is deliberately not listed. getopt then answers "-?" like any unknown letter, with
// optopt set to '?', and optopt is only ever read right after getopt set it. Had '?' been
// listed, a real "-?" would leave optopt as it was, and glibc's optopt carries the letter of
// an earlier unknown option over, even across runs.
constexpr char kShortOptions[] = "+:h";

enum LongOption : int {
  kHelpOption = 256,
  kVersionOption,
  kJsonOption,
  kTimeoutOption,
};

constexpr option kLongOptions[] = {
    {"help", no_argument, nullptr, kHelpOption},
    {"version", no_argument, nullptr, kVersionOption},
    {"json", no_argument, nullptr, kJsonOption},
    {"timeout", required_argument, nullptr, kTimeoutOption},
    {nullptr, 0, nullptr, 0},
};

// The option as written, without a value given with "=".
std::string_view optionWord(const char* argument) {
  const std::string_view word = argument;
  return word.substr(0, word.find('='));
}

void noteTimeout(const char* value, OptionScan* scan) {
  if (!scan->timeout_error.empty())
    return;
  if (const auto duration = parseDuration(value); duration.has_value())
    scan->timeout = duration;
  else
    scan->timeout_error = std::string("Invalid duration for --timeout: ") + value;
}

}  // namespace

OptionScan scanOptions(CommandContext& context) {
  OptionScan scan;
  optind = 0;
  opterr = 0;
  for (;;) {
    const int option =
        getopt_long(context.argc, context.argv, kShortOptions, kLongOptions, nullptr);
    switch (option) {
      case -1:
        context.cursor = optind;
        return scan;
      case kHelpOption:
        scan.help = true;
        continue;
      case kVersionOption:
        scan.version = true;
        continue;
      case kJsonOption:
        context.json = true;
        continue;
      case kTimeoutOption:
        noteTimeout(optarg, &scan);
        continue;
      case ':':
        // Only --timeout takes a value.
        if (scan.timeout_error.empty())
          scan.timeout_error = "No duration specified for --timeout";
        continue;
      case '?':
        if (optopt == 0 || optopt >= kHelpOption) {
          // A long option not known, or one given a value it does not take.
          scan.diagnostics += "mardle: unrecognized option '";
          scan.diagnostics += optionWord(context.argv[optind - 1]);
          scan.diagnostics += "'\n";
        } else if (optopt != '?') {
          scan.diagnostics += "mardle: invalid option -- '";
          scan.diagnostics += static_cast<char>(optopt);
          scan.diagnostics += "'\n";
        }
        context.usage_requested = true;
        continue;
      default:  // 'h'
        context.usage_requested = true;
        continue;
    }
  }
}

}  // namespace mardle
