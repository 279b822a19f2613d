// The wait command: IServiceManager::waitForService under the process's transaction limit,
// which --timeout sets; a limit of "none" waits for ever. A name the registry would refuse
// can never come, so it is an error at once rather than a wait.
#include "commands/wait_command.h"

#include <string>

#include "commands/failure_text.h"
#include "commands/json_output.h"
#include "commands/service_operand.h"
#include "quenda/code_points.h"
#include "quenda/string16.h"
#include "quenda/string8.h"
#include "quenda/text_output.h"
#include "quenda/transaction_limit.h"

namespace mardle {

void runWaitCommand(CommandContext& context, quenda::IServiceManager& registry) {
  const char* name = takeServiceOperand(context, "wait");
  if (name == nullptr)
    return;
  const quenda::String16 name16(name);
  if (const std::string problem = quenda::serviceNameProblem(name16.view()); !problem.empty()) {
    reportFailure(
        context, kExitCommandLineError,
        std::string("Invalid service name \"") +
            quenda::printableFromUtf16(name16.view(), quenda::EscapeStyle::kQuoted).c_str() +
            "\": " + problem);
    return;
  }
  const std::chrono::milliseconds timeout =
      quenda::transactionTimeLimit().value_or(quenda::kNoTransactionLimit);
  quenda::sp<quenda::IBinder> object;
  const quenda::status_t status = registry.waitForService(name16, timeout, &object);
  if (status == quenda::kTimedOut) {
    reportFailure(context, kExitCommandLineError,
                  std::string("Timed out waiting for service ") + name);
    return;
  }
  if (status != quenda::kOk) {
    reportFailure(context, kExitNoRegistry, registryFailureMessage(status));
    return;
  }
  if (context.json) {
    JsonWriter json;
    json.beginObject();
    json.key("service");
    json.string(name);
    json.key("found");
    json.boolean(true);
    json.endObject();
    printJsonDocument(json);
    return;
  }
  quenda::aout << "Service " << name << ": found\n";
}

}  // namespace mardle
