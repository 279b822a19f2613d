// The check command: one lookup, one line.
#include "cli/check_command.h"

#include "quenda/string16.h"
#include "quenda/text_output.h"

namespace mardle {

void runCheckCommand(CommandContext& context, quenda::IServiceManager& registry) {
  ++context.cursor;
  if (!context.hasArgument()) {
    reportCommandLineError(context, "No service specified for check");
    return;
  }
  const char* name = context.currentArgument();
  ++context.cursor;
  const bool found = registry.findService(quenda::String16(name)) != nullptr;
  quenda::aout << "Service " << name << (found ? ": found\n" : ": not found\n");
}

}  // namespace mardle
