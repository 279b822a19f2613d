// The long options after the command word, where users of other command-line tools put
// them: "mardle check demo --json", "mardle wait demo --timeout=1s".
#pragma once

#include "cli/option_scan.h"
#include "commands/command_context.h"

namespace mardle {

// REQUIRES: the cursor stands on the command word, or at the end. Fills scan->arguments with
// argv up to and including the command word, then every later argument that is not an
// option, and takes the options into scan and context. An option here is one of the long
// options written out in full, as "--name", "--name=VALUE" or "--name VALUE" for one that
// takes a value; --payload after monitor only. The first "--" ends them and is dropped. So do
// a call's CODE or METHOD and a dump's SERVICE: what follows them is the service's, and
// reaches it as written. Everything else, "-5", "-h" and "--other" included, is an operand.
void scanAfterCommandWord(CommandContext& context, OptionScan* scan);

}  // namespace mardle
