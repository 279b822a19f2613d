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

constexpr char kOptions[] = "+h?";

}  // namespace

void scanOptions(CommandContext& context) {
  optind = 0;
  opterr = 0;
  for (;;) {
    // getopt sets optopt only for a letter it does not know, which tells a real "-?" apart
    // from the "?" it returns for an unknown letter.
    optopt = 0;
    const int option = getopt(context.argc, context.argv, kOptions);
    if (option == -1)
      break;
    if (option == '?' && optopt != 0) {
      const std::string line =
          std::string("mardle: invalid option -- '") + static_cast<char>(optopt) + "'\n";
      quenda::aerr.print(line.data(), line.size());
    }
    context.usageRequested = true;
  }
  context.cursor = optind;
}

}  // namespace mardle
