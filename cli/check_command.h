// The check command: "check SERVICE" says whether a name is registered.
#pragma once

#include "commands/command_context.h"
#include "quenda/service_manager.h"

namespace mardle {

// REQUIRES: the cursor stands on "check". Prints "Service NAME: found" or ": not found", the
// name byte for byte as given; either answer leaves the status at 0. Without a name it is a
// command-line error, and a failing registry ends the run with status 20. Arguments after
// the name are not read.
void runCheckCommand(CommandContext& context, quenda::IServiceManager& registry);

}  // namespace mardle
