// The describe command: one lookup, the descriptor query, the describe transaction, and the
// definition printed from what parsed, never from the raw reply.
#include "commands/describe_command.h"

#include <string>
#include <vector>

#include "commands/definition_query.h"
#include "commands/json_output.h"
#include "commands/service_operand.h"
#include "idl/definition_text.h"
#include "quenda/text_output.h"

namespace mardle {
namespace {

void writeLines(JsonWriter& json, const std::vector<std::string>& lines) {
  json.beginArray();
  for (const std::string& line : lines)
    json.string(line);
  json.endArray();
}

void writeFields(JsonWriter& json, const std::vector<quenda::idl::Field>& fields) {
  json.beginArray();
  for (const quenda::idl::Field& field : fields) {
    json.beginObject();
    json.key("type");
    json.string(quenda::idl::typeText(quenda::idl::fieldType(field)));
    json.key("name");
    json.string(field.name);
    json.endObject();
  }
  json.endArray();
}

void printDefinitionAsJson(const char* service_name,
                           const quenda::idl::InterfaceDefinition& definition) {
  JsonWriter json;
  json.beginObject();
  json.key("service");
  json.string(service_name);
  json.key("interface");
  json.string(definition.name);
  json.key("documentation");
  writeLines(json, definition.documentation);
  json.key("methods");
  json.beginArray();
  for (const quenda::idl::Method& method : definition.methods) {
    json.beginObject();
    json.key("code");
    json.number(method.code);
    json.key("name");
    json.string(method.name);
    json.key("documentation");
    writeLines(json, method.documentation);
    json.key("parameters");
    writeFields(json, method.parameters);
    json.key("results");
    writeFields(json, method.results);
    json.endObject();
  }
  json.endArray();
  json.endObject();
  printJsonDocument(json);
}

}  // namespace

void runDescribeCommand(CommandContext& context, quenda::IServiceManager& registry) {
  const char* service_name = takeServiceOperand(context, "describe");
  if (service_name == nullptr)
    return;
  quenda::sp<quenda::IBinder> object;
  quenda::String16 descriptor;
  quenda::idl::InterfaceDefinition definition;
  if (!findServiceDefinition(context, registry, service_name, &object, &descriptor, &definition))
    return;
  if (context.json) {
    printDefinitionAsJson(service_name, definition);
    return;
  }
  const std::string text = quenda::idl::definitionText(definition);
  quenda::aout.print(text.data(), text.size());
}

}  // namespace mardle
