// The dump command. No descriptor query comes first: any object may answer a dump, and the
// data carries no interface token. The service writes into a pipe of mardle's own, which
// mardle copies to its standard output (escaped when that is a terminal), so the service
// never holds the user's terminal or file; mardle prints nothing of its own on success.
#include "commands/dump_command.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "commands/dump_copier.h"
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

  // Nothing to copy into: said before anything is sent, as when the descriptor itself went.
  DumpCopier copier;
  quenda::status_t refusal = copier.status();
  if (::fcntl(STDOUT_FILENO, F_GETFD) < 0)
    refusal = quenda::kBadValue;
  quenda::Parcel data;
  if (refusal == quenda::kOk)
    refusal = data.writeFileDescriptor(copier.writeEnd());
  if (refusal != quenda::kOk) {
    reportFailure(context, kExitCommandLineError,
                  "Cannot pass standard output: " + failureText(refusal));
    return;
  }
  // The parcel's duplicate is the one the request carries; it goes with the parcel below.
  copier.closeWriteEnd();
  for (; context.hasArgument(); ++context.cursor)
    data.writeString16(quenda::String16(context.currentArgument()));
  copier.start(::isatty(STDOUT_FILENO) == 1);
  quenda::Parcel reply;
  quenda::status_t status = object->sendTransaction(quenda::kDumpTransaction, data, &reply, 0);
  data.clear();
  copier.finish();
  // The service's own failure comes first: it is often that it found no reader, after
  // standard output failed.
  if (status == quenda::kOk)
    status = copier.status();
  if (status == quenda::kUnknownTransaction) {
    reportFailure(context, kExitCommandLineError,
                  std::string("Service ") + serviceName + " has no dump handler");
  } else if (status == quenda::kNoMemory) {
    // What a serving process answers a user with 2 dumps in progress there already.
    reportFailure(context, kExitCommandLineError,
                  std::string("Dump of ") + serviceName +
                      " failed: no memory (at most 2 dumps of one user at once)");
  } else if (status != quenda::kOk) {
    reportFailure(context, kExitCommandLineError,
                  std::string("Dump of ") + serviceName + " failed: " + failureText(status));
  }
}

}  // namespace mardle
