// The call command. The descriptor serves twice: an empty one means the service does not
// exist, and a non-empty one opens the send parcel as its interface token. The arguments are
// all read before anything is sent, so a mistyped command line never reaches the service.
// A CODE that names a method of the service's definition is a call by name (method_call.h);
// every other CODE is read as a number, as it always was, "abc" as 0 included, except when
// the service's definition could not be read (no answer, or text that does not parse).
#include "commands/call_command.h"

#include <string>

#include "commands/argument_walk.h"
#include "commands/call_listening.h"
#include "commands/definition_query.h"
#include "commands/failure_text.h"
#include "commands/integer_text.h"
#include "commands/json_output.h"
#include "commands/method_call.h"
#include "commands/method_hint.h"
#include "commands/service_operand.h"
#include "quenda/descriptor_query.h"
#include "quenda/parcel.h"
#include "quenda/text_output.h"

namespace mardle {
namespace {

void printResultAsJson(const char* serviceName, uint32_t code, quenda::status_t status,
                       const quenda::Parcel& reply) {
  JsonWriter json;
  json.beginObject();
  json.key("service");
  json.string(serviceName);
  json.key("code");
  json.number(code);
  json.key("status");
  json.number(status);
  json.key("reply");
  writeJsonParcel(json, reply);
  json.endObject();
  printJsonDocument(json);
}

}  // namespace

void runCallCommand(CommandContext& context, quenda::IServiceManager& registry) {
  const int callIndex = context.cursor;
  context.cursor = callIndex + 1;
  if (callIndex + 2 >= context.argc) {
    reportCommandLineError(context, context.hasArgument() ? "No code specified for call"
                                                          : "No service specified for call");
    return;
  }
  context.cursor = callIndex + 2;
  const char* serviceName = context.argv[callIndex + 1];
  quenda::sp<quenda::IBinder> object;
  if (!lookUpService(context, registry, serviceName, &object))
    return;
  quenda::String16 descriptor;
  const quenda::status_t query_status = quenda::queryDescriptor(object, &descriptor);
  // Codes are unsigned on the wire; a negative CODE sends its two's-complement bits.
  const auto code = static_cast<uint32_t>(readInteger(context.argv[callIndex + 2]));
  context.cursor = callIndex + 3;
  if (query_status != quenda::kOk) {
    reportFailure(
        context, kExitCommandLineError,
        std::string("Service ") + serviceName + " did not answer: " + failureText(query_status));
    return;
  }
  if (!object || descriptor.empty()) {
    reportFailure(context, kExitCommandLineError,
                  std::string("Service ") + serviceName + " does not exist");
    return;
  }

  // A name the definition does not have still goes out as the number it reads as, as it
  // always did; the hint after it is for the person who mistyped a method.
  std::string method_hint;
  if (const char* code_argument = context.argv[callIndex + 2]; looksLikeMethodName(code_argument)) {
    quenda::idl::InterfaceDefinition definition;
    std::string no_definition;
    bool unreadable = false;
    if (queryDefinition(object, &definition, &no_definition, &unreadable)) {
      if (const quenda::idl::Method* method = definition.findMethod(code_argument)) {
        runMethodCall(context, serviceName, object, descriptor, definition, *method);
        return;
      }
      method_hint = unknownMethodHint(serviceName, code_argument, definition);
    } else if (unreadable) {
      // The word may name one of its methods: reading it as a number instead would send the
      // method's arguments as the wrong call.
      reportFailure(context, kExitCommandLineError,
                    std::string("Cannot read the interface definition of service ") + serviceName +
                        ": it " + no_definition);
      return;
    }
  }

  quenda::Parcel data;
  data.writeInterfaceToken(descriptor);
  std::string error;
  if (appendArguments(context, &data, &error) != quenda::kOk) {
    reportCommandLineError(context, error);
    if (!method_hint.empty())
      reportFailure(context, context.exit_status, method_hint);
    return;
  }
  quenda::Parcel reply;
  // A failed transaction leaves its failure in the reply, which is printed like any other;
  // the error line after it is for whoever reads only the exit status or standard error.
  const quenda::status_t status = sendCall(context, *object, code, data, &reply);
  if (context.oneway) {
    // Nothing comes back to show; only a call that did not go out is reported.
  } else if (context.json) {
    printResultAsJson(serviceName, code, status, reply);
  } else {
    quenda::aout << "Result: ";
    reply.print(quenda::aout, 0);
    quenda::aout << "\n";
  }
  if (status != quenda::kOk) {
    reportFailure(context, kExitCommandLineError, "Transaction failed: " + failureText(status));
  }
  if (!method_hint.empty())
    reportFailure(context, context.exit_status, method_hint);
  listenAfterCall(context);
}

}  // namespace mardle
