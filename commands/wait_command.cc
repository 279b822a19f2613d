// The wait command: IServiceManager::waitForService under the process's transaction limit,
// which --timeout sets; a limit of "none" waits for ever.
#include "commands/wait_command.h"

#include <string>

#include "commands/failure_text.h"
#include "commands/json_output.h"
#include "commands/service_operand.h"
#include "quenda/string16.h"
#include "quenda/text_output.h"
#include "quenda/transaction_limit.h"

namespace mardle {

void runWaitCommand(CommandContext& context, quenda::IServiceManager& registry) {
  const char* name = takeServiceOperand(context, "wait");
  if (name == nullptr)
    return;
  const std::chrono::milliseconds timeout =
      quenda::transactionTimeLimit().value_or(quenda::kNoTransactionLimit);
  quenda::sp<quenda::IBinder> object;
  const quenda::status_t status = registry.waitForService(quenda::String16(name), timeout, &object);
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
