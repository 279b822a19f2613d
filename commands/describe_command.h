// The describe command: "describe SERVICE" prints the interface definition the service's
// object answers the describe transaction with.
#pragma once

#include "commands/command_context.h"
#include "quenda/service_manager.h"

namespace mardle {

// REQUIRES: the cursor stands on "describe". Prints the definition's canonical text, or with
// --json one document:
//   {"service":S,"interface":NAME,"documentation":[LINE...],"methods":[{"code":N,"name":M,
//    "documentation":[...],"parameters":[{"type":T,"name":P}...],"results":[...]}...]}
// with "enums" and "records" before "methods" when it declares some, and, after "service",
// "interfaces":[{"interface":NAME,...}...] for the interfaces declared above it in its file,
// each in the same shape, when there are some.
// No SERVICE is a command-line error (usage follows); a service that does not exist, did not
// answer or has no definition is one error line with status 10; a failing registry, 20.
void runDescribeCommand(CommandContext& context, quenda::IServiceManager& registry);

}  // namespace mardle
