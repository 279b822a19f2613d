// The wait command: block until a name is registered, for scripts that would otherwise sleep
// and retry.
#pragma once

#include "commands/command_context.h"
#include "quenda/service_manager.h"

namespace mardle {

// Waits for the name after "wait", for as long as --timeout allows (without one, for ever),
// then prints "Service NAME: found" (the name byte for byte from the command line). When the
// time passes first: one error line and status 10. A registry that fails: one error line and
// status 20. Arguments after the name are not read.
void runWaitCommand(CommandContext& context, quenda::IServiceManager& registry);

}  // namespace mardle
