// The monitor command: the registry's name events as they happen, one line each, and the
// calls the named services serve.
#pragma once

#include "commands/command_context.h"
#include "quenda/service_manager.h"

namespace mardle {

// Prints each name registered or dropped from now on (only those of the names after
// "monitor", when any are given) as a line (eventLine), or a JSON line under --json, until
// the process is stopped. When the registry dropped events before they were read, one
// line says so. A registry that fails, or has no events to give (an older one), ends the
// run with one error line and status 20.
//
// Each named service's calls are printed too (callLine), from the time it is seen registered
// (at the start, or by a later event), with their payload bytes after "--payload". Tracing a
// service that is there at the start and may not be traced (another user's) ends the run with
// one error line and status 10; one that cannot be traced later says so in one error line and
// the monitor goes on.
void runMonitorCommand(CommandContext& context, quenda::IServiceManager& registry);

}  // namespace mardle
