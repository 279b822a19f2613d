// Taking a command's SERVICE operand and looking it up.
#include "commands/service_operand.h"

#include <string>

#include "commands/failure_text.h"
#include "quenda/string16.h"

namespace mardle {

// The first increment steps off the command word, so hasArgument looks at the slot after it. The
// post-increment on return then leaves the cursor past the operand, ready for the caller's next
// read.
const char* takeServiceOperand(CommandContext& context, std::string_view command) {
  ++context.cursor;
  if (!context.hasArgument()) {
    reportCommandLineError(context, "No service specified for " + std::string(command));
    return nullptr;
  }
  return context.argv[context.cursor++];
}

bool lookUpService(CommandContext& context, quenda::IServiceManager& registry, const char* name,
                   quenda::sp<quenda::IBinder>* object) {
  // A kOk status with *object left null is not a failure here. Only the registry's own failure is
  // reported.
  if (const quenda::status_t status = registry.lookupService(quenda::String16(name), object);
      status != quenda::kOk) {
    reportFailure(context, kExitNoRegistry, registryFailureMessage(status));
    return false;
  }
  return true;
}

}  // namespace mardle
