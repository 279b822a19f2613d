// The call command: "call SERVICE CODE [arguments...]" sends one transaction to a named
// service and prints its reply.
#pragma once

#include "commands/command_context.h"
#include "quenda/service_manager.h"

namespace mardle {

// REQUIRES: the cursor stands on "call". A missing SERVICE or CODE, or an error in the
// arguments, is a command-line error (status 10, usage follows) and nothing is sent. A
// registry that fails the lookup ends the run with status 20. A service whose lookup gives
// nothing or whose descriptor is empty "does not exist", one whose descriptor query fails
// "did not answer" (status 10, no usage). Otherwise prints "Result: " and the reply; a
// transaction that fails at the platform level shows in the reply and is then reported in
// one error line, status 10.
void runCallCommand(CommandContext& context, quenda::IServiceManager& registry);

}  // namespace mardle
