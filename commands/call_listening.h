// What a call does around its listener and its flags: handing out the one listener a call may
// have, sending with --oneway's flag, and listening after the reply until --count events
// arrived, --timeout passed or SIGINT or SIGTERM came.
#pragma once

#include <cstdint>
#include <optional>

#include "commands/command_context.h"
#include "idl/interface_definition.h"
#include "quenda/ibinder.h"
#include "quenda/parcel.h"
#include "quenda/ref_base.h"

namespace mardle {

// The listener the call hands out, kept in context.listener: its events decoded by
// definition, or by code without one. Null when the call has one already. Catches SIGINT and
// SIGTERM from now on (they then end the listening, with status 0).
quenda::sp<quenda::IBinder> makeCallListener(
    CommandContext& context, std::optional<quenda::idl::InterfaceDefinition> definition);

// Sends the call, one way under --oneway (reply then stays empty).
quenda::status_t sendCall(const CommandContext& context, quenda::IBinder& object, uint32_t code,
                          const quenda::Parcel& data, quenda::Parcel* reply);

// After a call that went out well: with a listener, waits for its events. Status 0 when
// --count events arrived or a signal ended the wait; when --timeout passed first, status 10
// with one error line if no event arrived, or if --count was given and not reached (a timeout
// after some events with no --count is the listening's planned end: status 0).
void listenAfterCall(CommandContext& context);

}  // namespace mardle
