// Choosing the command from the word at the cursor.
#pragma once

#include "commands/command_context.h"
#include "quenda/service_manager.h"

namespace mardle {

// REQUIRES: the cursor stands on the command word. Runs "check", "list" or "call" (whole,
// case-sensitive words); any other word is a command-line error "Unknown command WORD".
void dispatchCommand(CommandContext& context, quenda::IServiceManager& registry);

}  // namespace mardle
