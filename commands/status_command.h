// The status command: "status SERVICE" tells who owns a name: the registrant's user, process
// and command line, the endpoint, when the name was registered, its descriptor, and whether
// the service answers the describe transaction and has a dump handler.
#pragma once

#include "commands/command_context.h"
#include "quenda/service_manager.h"

namespace mardle {

// REQUIRES: the cursor stands on "status". Prints "Service S: found" and one indented
// "key: value" line each for user, pid, command, endpoint, registered, interface, definition
// and dump handler; or with --json one document:
//   {"service":S,"found":true,"uid":N,"user":S|null,"pid":N|null,"process":"running"|
//    "exited"|"unverified"|"unknown","command":[S...]|null,"endpoint":S,"handle":N,
//    "registered":TIME,"descriptor":S|null[,"failure":S],"definition":B|null,"dump":B|null}
// A name that is not registered prints "Service S: not found" ({"service":S,"found":false})
// and ends with status 10, as does one whose registrant has exited (the record is shown,
// pid marked "exited"). A registry without owner records is one error line, status 10; a
// failing registry, 20. No SERVICE is a command-line error (usage follows).
void runStatusCommand(CommandContext& context, quenda::IServiceManager& registry);

}  // namespace mardle
