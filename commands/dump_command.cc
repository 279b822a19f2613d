// The dump command. No descriptor query comes first: any object may answer a dump, and the
// data carries no interface token. The service writes straight into mardle's standard output,
// so mardle prints nothing of its own on success.
#include "commands/dump_command.h"

#include <unistd.h>

#include <string>

#include "commands/failure_text.h"
#include "commands/service_operand.h"
#include "quenda/ibinder.h"
#include "quenda/parcel.h"
#include "quenda/text_output.h"

namespace mardle {

void runDumpCommand(CommandContext& context, quenda::IServiceManager& registry) {
  const char* serviceName = takeServiceOperand(context, "dump");
  quenda::sp<quenda::IBinder> object;
  if (serviceName == nullptr || !lookUpService(context, registry, serviceName, &object))
    return;
  if (!object) {
    reportFailure(context, kExitCommandLineError,
                  std::string("Service ") + serviceName + " does not exist");
    return;
  }

  quenda::Parcel data;
  if (const quenda::status_t status = data.writeFileDescriptor(STDOUT_FILENO);
      status != quenda::kOk) {
    reportFailure(context, kExitCommandLineError,
                  "Cannot pass standard output: " + failureText(status));
    return;
  }
  for (; context.hasArgument(); ++context.cursor)
    data.writeString16(quenda::String16(context.currentArgument()));
  quenda::Parcel reply;
  const quenda::status_t status =
      object->sendTransaction(quenda::kDumpTransaction, data, &reply, 0);
  if (status == quenda::kUnknownTransaction) {
    reportFailure(context, kExitCommandLineError,
                  std::string("Service ") + serviceName + " has no dump handler");
  } else if (status != quenda::kOk) {
    reportFailure(context, kExitCommandLineError,
                  std::string("Dump of ") + serviceName + " failed: " + failureText(status));
  }
}

}  // namespace mardle
