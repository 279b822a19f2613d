// The check command: one lookup, one line. A registry that fails to answer is not taken to
// mean that the name is unknown.
#include "cli/check_command.h"

#include "commands/json_output.h"
#include "commands/service_operand.h"
#include "quenda/text_output.h"

namespace mardle {

void runCheckCommand(CommandContext& context, quenda::IServiceManager& registry) {
  const char* name = takeServiceOperand(context, "check");
  quenda::sp<quenda::IBinder> object;
  if (name == nullptr || !lookUpService(context, registry, name, &object))
    return;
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
