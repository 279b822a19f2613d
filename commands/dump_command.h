// The dump command: "dump SERVICE [ARG...]" asks a service to write its state, as text, into
// mardle's standard output, and waits until it has.
#pragma once

#include "commands/command_context.h"
#include "quenda/service_manager.h"

namespace mardle {

// REQUIRES: the cursor stands on "dump". A missing SERVICE is a command-line error (status
// 10, usage follows). A registry that fails the lookup ends the run with status 20. A name
// with no object "does not exist", and a service that answers the dump as unknown "has no dump
// handler" (status 10, no usage). Every argument after SERVICE travels as a UTF-16 string; the
// service's text is the output, and a dump that fails is reported in one error line, status
// 10.
void runDumpCommand(CommandContext& context, quenda::IServiceManager& registry);

}  // namespace mardle
