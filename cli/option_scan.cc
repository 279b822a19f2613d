// The option scan, over POSIX getopt. "+" keeps glibc from moving options found after the
// command word to the front, and the diagnostic is the tool's own (opterr = 0) so that it
// names "mardle" whatever argv[0] is. getopt keeps its state in globals: setting optind to 0
// makes glibc start afresh, which a second run in the same process needs.
#include "cli/option_scan.h"

#include <unistd.h>

#include <string>

#include "quenda/text_output.h"

namespace mardle {
namespace {

// '?' is deliberately not listed. getopt then answers "-?" like any unknown letter, with
// optopt set to '?', and optopt is only ever read right after getopt set it. Had '?' been
// listed, a real "-?" would leave optopt as it was, and glibc's optopt carries the letter of
// an earlier unknown option over, even across runs.
constexpr char kOptions[] = "+h";

}  // namespace

void scanOptions(CommandContext& context) {
  optind = 0;
  opterr = 0;
  for (;;) {
    const int option = getopt(context.argc, context.argv, kOptions);
    if (option == -1)
      break;
    if (option == '?' && optopt != '?') {
      const std::string line =
          std::string("mardle: invalid option -- '") + static_cast<char>(optopt) + "'\n";
      quenda::aerr.print(line.data(), line.size());
    }
    context.usage_requested = true;
  }
  context.cursor = optind;
}

}  // namespace mardle
