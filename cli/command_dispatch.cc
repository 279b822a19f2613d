// The command words as a table: each word and the function that runs it with the cursor on
// the word.
#include "cli/command_dispatch.h"

#include <string.h>

#include <array>
#include <string>

#include "cli/check_command.h"
#include "commands/call_command.h"
#include "commands/describe_command.h"
#include "commands/dump_command.h"
#include "commands/list_command.h"
#include "commands/monitor_command.h"
#include "commands/status_command.h"
#include "commands/wait_command.h"

namespace mardle {
namespace {

// Each row pairs the exact word matched against the argument with the function called while the
// cursor still stands on that word.
struct CommandWord {
  const char* word;
  void (*run)(CommandContext& context, quenda::IServiceManager& registry);
};

// The array type carries the row count, so a new command needs both its row and a larger count.
constexpr std::array<CommandWord, 8> kCommandWords = {{
    {"check", runCheckCommand},
    {"list", runListCommand},
    {"call", runCallCommand},
    {"dump", runDumpCommand},
    {"wait", runWaitCommand},
    {"monitor", runMonitorCommand},
    {"describe", runDescribeCommand},
    {"status", runStatusCommand},
}};

}  // namespace

// Rows are compared by strcmp in table order, so a match is whole-word and case-sensitive. "Check"
// or "chec" falls through every row to the unknown-command error.
void dispatchCommand(CommandContext& context, quenda::IServiceManager& registry) {
  const char* word = context.currentArgument();
  for (const CommandWord& command : kCommandWords) {
    if (strcmp(command.word, word) == 0) {
      command.run(context, registry);
      return;
    }
  }
  reportCommandLineError(context, std::string("Unknown command ") + word);
}

}  // namespace mardle
