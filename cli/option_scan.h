// The option scan of mardle's command line: -h and -? ask for the usage text, and any other
// option letter does too, after a diagnostic; the long options --help, --version, --json and
// --timeout=DURATION come from the same scan.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "commands/command_context.h"

namespace mardle {

// What the scan found beyond the flags it sets in the context.
struct OptionScan {
  bool help = false;     // --help
  bool version = false;  // --version
  // --timeout's value; zero stands for no limit. Set only when the value was valid.
  std::optional<std::chrono::milliseconds> timeout;
  // A command-line error in --timeout (without "mardle: "); empty when there is none.
  std::string timeout_error;
  // One "mardle: ..." line per option not recognised, in order. They are written only once
  // the registry has been reached, as they always were.
  std::string diagnostics;
};

// Scans options from argv[1] and leaves the cursor on the first argument that is not one
// (or after "--"). Nothing after that is read as an option, so "-5" reaches the commands.
// -h, -? and every option not recognised set the usage flag; --json sets the context's json
// flag. Writes nothing and leaves the exit status alone.
OptionScan scanOptions(CommandContext& context);

}  // namespace mardle
