// The list command: every registered name with the descriptor its object reports.
#pragma once

#include "commands/command_context.h"
#include "quenda/service_manager.h"

namespace mardle {

// Prints "Found N services:" and one line "i\tname: [descriptor]" per name, in the registry's
// order. A name without an object, or an object without a descriptor or whose query fails,
// shows empty brackets. A registry that fails to give the names or a lookup ends the run
// with one error line and status 20, after the lines already written. Arguments after
// "list" are not read.
void runListCommand(CommandContext& context, quenda::IServiceManager& registry);

}  // namespace mardle
