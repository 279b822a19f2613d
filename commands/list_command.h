// The list command: every registered name with the descriptor its object reports.
#pragma once

#include "commands/command_context.h"
#include "quenda/service_manager.h"

namespace mardle {

// Prints "Found N services:" and one line "i\tname: [descriptor]" per name, in the registry's
// order. Reports no errors of its own: a name without an object, or an object without a
// descriptor, shows empty brackets. Arguments after "list" are not read.
void runListCommand(CommandContext& context, quenda::IServiceManager& registry);

}  // namespace mardle
