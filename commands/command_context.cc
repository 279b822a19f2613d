// How errors are reported: one line on aerr, and the exit status; a command-line error is
// followed by the usage text.
#include "commands/command_context.h"

#include <string>

#include "quenda/text_output.h"

namespace mardle {

namespace {

void writeErrorLine(std::string_view message) {
  // Built first so that the line reaches aerr in one write.
  std::string line = "mardle: ";
  line.append(message);
  line.push_back('\n');
  quenda::aerr.print(line.data(), line.size());
}

}  // namespace

void reportCommandLineError(CommandContext& context, std::string_view message) {
  writeErrorLine(message);
  context.exit_status = kExitCommandLineError;
  context.usage_requested = true;
}

void reportFailure(CommandContext& context, int exit_status, std::string_view message) {
  writeErrorLine(message);
  context.exit_status = exit_status;
}

}  // namespace mardle
