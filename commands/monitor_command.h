// The monitor command: the registry's name events as they happen, one line each.
#pragma once

#include "commands/command_context.h"
#include "quenda/service_manager.h"

namespace mardle {

// Prints each name registered or dropped from now on (only those of the names after
// "monitor", when any are given) as a line (eventLine), or a JSON line under --json, until
// the process is stopped. When the registry dropped events before they were read, one
// line says so. A registry that fails, or has no events to give (an older one), ends the
// run with one error line and status 20.
void runMonitorCommand(CommandContext& context, quenda::IServiceManager& registry);

}  // namespace mardle
