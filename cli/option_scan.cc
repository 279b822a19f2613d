// The option scan before the command word, over getopt_long. "+" keeps glibc from moving
// options found after the command word to the front, ":" makes a missing value come back as
// ':', and the diagnostics are the tool's own (opterr = 0) so that they name "mardle" whatever
// argv[0] is. getopt keeps its state in globals: setting optind to 0 makes glibc start afresh,
// which a second run in the same process needs. The options after the command word are
// scanned by trailing_options.cc.
#include "cli/option_scan.h"

#include <string.h>

#include <string_view>

#include "cli/long_options.h"
#include "cli/trailing_options.h"

namespace mardle {
namespace {

// '?' is deliberately not listed. getopt then answers "-?" like any unknown letter, with
// optopt set to '?', and optopt is only ever read right after getopt set it. Had '?' been
// listed, a real "-?" would leave optopt as it was, and glibc's optopt carries the letter of
// an earlier unknown option over, even across runs.
constexpr char kShortOptions[] = "+:h";

// The option as written, without a value given with "=".
std::string_view optionWord(const char* argument) {
  const std::string_view word = argument;
  return word.substr(0, word.find('='));
}

void scanBeforeCommandWord(CommandContext& context, OptionScan* scan) {
  optind = 0;
  opterr = 0;
  for (;;) {
    const int option =
        getopt_long(context.argc, context.argv, kShortOptions, kLongOptions, nullptr);
    switch (option) {
      case -1:
        context.cursor = optind;
        return;
      case ':':
        // A long option that takes a value came last, without one.
        noteOptionError(missingValueError(optopt), scan);
        continue;
      case '?':
        if (optopt == 0 || optopt >= kHelpOption) {
          // A long option not known, or one given a value it does not take.
          scan->diagnostics += "mardle: unrecognized option '";
          scan->diagnostics += optionWord(context.argv[optind - 1]);
          scan->diagnostics += "'\n";
        } else if (optopt != '?') {
          scan->diagnostics += "mardle: invalid option -- '";
          scan->diagnostics += static_cast<char>(optopt);
          scan->diagnostics += "'\n";
        }
        context.usage_requested = true;
        continue;
      case 'h':
        context.usage_requested = true;
        continue;
      default:
        takeLongOption(option, optarg, scan, context);
        continue;
    }
  }
}

}  // namespace

OptionScan scanOptions(CommandContext& context) {
  OptionScan scan;
  scanBeforeCommandWord(context, &scan);
  scanAfterCommandWord(context, &scan);
  context.argc = static_cast<int>(scan.arguments.size()) - 1;
  context.argv = scan.arguments.data();
  // Only monitor follows calls; said before another command, --payload would do nothing.
  if (context.trace_payload && context.hasArgument() &&
      strcmp(context.currentArgument(), "monitor") != 0)
    noteOptionError("--payload is an option of monitor only", &scan);
  // --oneway and --count shape a call; said before another command they would do nothing.
  const bool call = context.hasArgument() && strcmp(context.currentArgument(), "call") == 0;
  if (context.oneway && context.hasArgument() && !call)
    noteOptionError("--oneway is an option of call only", &scan);
  if (context.event_count.has_value() && context.hasArgument() && !call)
    noteOptionError("--count is an option of call only", &scan);
  return scan;
}

}  // namespace mardle
