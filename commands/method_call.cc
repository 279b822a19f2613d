// The call by method name, after call_command.cc found the method in the service's
// definition.
#include "commands/method_call.h"

#include <span>
#include <string>
#include <vector>

#include "commands/call_listening.h"
#include "commands/failure_text.h"
#include "commands/json_output.h"
#include "commands/method_arguments.h"
#include "commands/method_reply.h"
#include "commands/value_render.h"
#include "idl/definition_text.h"
#include "quenda/parcel.h"
#include "quenda/text_output.h"

namespace mardle {

// Only the first character is looked at; an empty argument reads '\0' and so is not a name.
bool looksLikeMethodName(const char* code_argument) {
  const char first = code_argument[0];
  return (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z') || first == '_';
}

void runMethodCall(CommandContext& context, const char* service_name,
                   const quenda::sp<quenda::IBinder>& object, const quenda::String16& descriptor,
                   const quenda::idl::InterfaceDefinition& definition,
                   const quenda::idl::Method& method) {
  // Every argument left after the method name is a value, and the cursor moves to the end so
  // nothing after this treats them as further command words.
  const std::span<char* const> values(context.argv + context.cursor,
                                      static_cast<size_t>(context.argc - context.cursor));
  context.cursor = context.argc;
  quenda::Parcel data;
  // The interface token goes in ahead of the arguments, so it comes first in the parcel.
  data.writeInterfaceToken(descriptor);
  std::string error;
  const ListenerMaker listen = [&context](const quenda::idl::InterfaceDefinition& listener) {
    return makeCallListener(context, listener);
  };
  // A bad value is reported before sendCall, so the service receives nothing.
  if (!appendMethodArguments(definition, method, values, listen, &data, &error)) {
    reportFailure(context, kExitCommandLineError, error);
    return;
  }
  // A method its interface marks one-way has no reply to wait for: it goes as --oneway sends.
  if (method.oneway)
    context.oneway = true;
  quenda::Parcel reply;
  // Called after context.oneway may have been set above, so a one-way method is sent the same way
  // as --oneway.
  const quenda::status_t status = sendCall(context, *object, method.code, data, &reply);
  if (context.oneway) {
    // Nothing comes back to show; only a call that did not go out is reported.
    if (status != quenda::kOk)
      reportFailure(context, kExitCommandLineError, "Transaction failed: " + failureText(status));
    listenAfterCall(context);
    return;
  }
  std::vector<quenda::ParcelValue> results;
  // A failed transaction never counts as matching, so its reply is shown as a raw parcel, not by
  // result names.
  const bool matches =
      status == quenda::kOk && readMethodResults(definition, method, reply, &results);
  if (context.json) {
    JsonWriter json;
    json.beginObject();
    json.key("service");
    json.string(service_name);
    json.key("method");
    json.string(method.name);
    json.key("code");
    json.number(method.code);
    json.key("status");
    json.number(status);
    if (matches) {
      json.key("results");
      writeJsonFields(json, definition, method.results, results, 0);
    } else {
      json.key("reply");
      writeJsonParcel(json, reply);
    }
    json.endObject();
    printJsonDocument(json);
  } else if (matches) {
    const std::string line = "Result: " + resultText(definition, method, results) + "\n";
    quenda::aout.print(line.data(), line.size());
  } else {
    quenda::aout << "Result: ";
    reply.print(quenda::aout, 0);
    quenda::aout << "\n";
  }
  // The failure line follows the printed reply; a failed status is reported instead of a mismatch,
  // since a failed call never matches.
  if (status != quenda::kOk)
    reportFailure(context, kExitCommandLineError, "Transaction failed: " + failureText(status));
  else if (!matches)
    reportFailure(context, kExitCommandLineError,
                  "The reply does not match the results of " + quenda::idl::methodLine(method));
  // Reached on every path that sent the call, one-way and two-way alike.
  listenAfterCall(context);
}

}  // namespace mardle
