// The check command: one lookup, one line. A registry that fails to answer is not taken to
// mean that the name is unknown.
#include "cli/check_command.h"

#include "commands/failure_text.h"
#include "commands/json_output.h"
#include "quenda/string16.h"
#include "quenda/text_output.h"

namespace mardle {

void runCheckCommand(CommandContext& context, quenda::IServiceManager& registry) {
  ++context.cursor;
  if (!context.hasArgument()) {
    reportCommandLineError(context, "No service specified for check");
    return;
  }
  const char* name = context.currentArgument();
  ++context.cursor;
  quenda::sp<quenda::IBinder> object;
  if (const quenda::status_t status = registry.lookupService(quenda::String16(name), &object);
      status != quenda::kOk) {
    reportFailure(context, kExitNoRegistry, registryFailureMessage(status));
    return;
  }
  const bool found = object != nullptr;
  if (context.json) {
    JsonWriter json;
    json.beginObject();
    json.key("service");
    json.string(name);
    json.key("found");
    json.boolean(found);
    json.endObject();
    printJsonDocument(json);
    return;
  }
  quenda::aout << "Service " << name << (found ? ": found\n" : ": not found\n");
}

}  // namespace mardle
