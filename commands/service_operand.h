// The steps every command that names one service opens with: taking the SERVICE operand, and
// looking it up with the registry's own failures told apart from the service's.
#pragma once

#include <string_view>

#include "commands/command_context.h"
#include "quenda/ibinder.h"
#include "quenda/ref_base.h"
#include "quenda/service_manager.h"

namespace mardle {

// The operand after the command word at context.cursor; the cursor moves past both. Without
// one, "No service specified for COMMAND" is a command-line error and the result is null.
const char* takeServiceOperand(CommandContext& context, std::string_view command);

// Looks name up into *object (null when nothing is registered under it). When the registry
// itself fails, that is reported with status 20 and the result is false.
bool lookUpService(CommandContext& context, quenda::IServiceManager& registry, const char* name,
                   quenda::sp<quenda::IBinder>* object);

}  // namespace mardle
