// The option scan of mardle's command line: -h and -? ask for the usage text, and any other
// option letter does too, after a diagnostic.
#pragma once

#include "commands/command_context.h"

namespace mardle {

// Scans options from argv[1] and leaves the cursor on the first argument that is not one
// (or after "--"). Nothing after that is read as an option, so "-5" reaches the commands.
// Every option found sets the usage flag; an unknown letter first writes
// "mardle: invalid option -- 'x'" to aerr. The exit status is left alone.
void scanOptions(CommandContext& context);

}  // namespace mardle
