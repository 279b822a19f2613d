// How a command-line error is reported: one line on aerr, status 10, usage text to follow.
#include "commands/command_context.h"

#include <string>

#include "quenda/text_output.h"

namespace mardle {

void reportCommandLineError(CommandContext& context, std::string_view message) {
  // Built first so that the line reaches aerr in one write.
  std::string line = "mardle: ";
  line.append(message);
  line.push_back('\n');
  quenda::aerr.print(line.data(), line.size());
  context.exit_status = kExitCommandLineError;
  context.usage_requested = true;
}

}  // namespace mardle
