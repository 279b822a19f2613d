// The listener's part of a call.
#include "commands/call_listening.h"

#include <chrono>
#include <string>
#include <utility>

#include "quenda/transaction_limit.h"

namespace mardle {

quenda::sp<quenda::IBinder> makeCallListener(
    CommandContext& context, std::optional<quenda::idl::InterfaceDefinition> definition) {
  if (context.listener != nullptr)
    return nullptr;
  // Before the object goes out: its first event may come before the reply does.
  catchTerminationSignals();
  context.listener =
      quenda::sp<EventListener>::make(std::move(definition), context.json, context.event_count);
  return context.listener;
}

quenda::status_t sendCall(const CommandContext& context, quenda::IBinder& object, uint32_t code,
                          const quenda::Parcel& data, quenda::Parcel* reply) {
  return object.sendTransaction(code, data, reply, context.oneway ? quenda::kFlagOneway : 0);
}

void listenAfterCall(CommandContext& context) {
  if (context.listener == nullptr || context.exit_status != kExitOk)
    return;
  context.listener->open();
  // --timeout bounds the listening as it bounds a wait; without it mardle listens until the
  // count is reached or it is told to stop.
  const std::chrono::milliseconds timeout =
      quenda::transactionTimeLimit().value_or(std::chrono::milliseconds(0));
  if (listenForEvents(*context.listener, timeout) != ListenEnd::kTimeout)
    return;
  const uint32_t received = context.listener->received();
  if (received == 0) {
    reportFailure(context, kExitCommandLineError, "Timed out with no event");
  } else if (context.event_count.has_value() && received < *context.event_count) {
    reportFailure(context, kExitCommandLineError,
                  "Timed out after " + std::to_string(received) + " of " +
                      std::to_string(*context.event_count) + " events");
  }
}

}  // namespace mardle
