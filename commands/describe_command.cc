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

// The declared types, only when there are some, so that a definition of plain values prints
// as it always did.
void writeTypes(JsonWriter& json, const quenda::idl::InterfaceDefinition& definition) {
  if (!definition.enums.empty()) {
    json.key("enums");
    json.beginArray();
    for (const quenda::idl::EnumDeclaration& declared : definition.enums) {
      json.beginObject();
      json.key("name");
      json.string(declared.name);
      json.key("documentation");
      writeLines(json, declared.documentation);
      json.key("members");
      json.beginArray();
      for (const quenda::idl::EnumMember& member : declared.members) {
        json.beginObject();
        json.key("name");
        json.string(member.name);
        json.key("value");
        json.number(member.value);
        json.endObject();
      }
      json.endArray();
      json.endObject();
    }
    json.endArray();
  }
  if (!definition.records.empty()) {
    json.key("records");
    json.beginArray();
    for (const quenda::idl::RecordDeclaration& record : definition.records) {
      json.beginObject();
      json.key("name");
      json.string(record.name);
      json.key("sealed");
      json.boolean(record.sealed);
      json.key("documentation");
      writeLines(json, record.documentation);
      json.key("fields");
      json.beginArray();
      for (const quenda::idl::RecordField& field : record.fields) {
        json.beginObject();
        json.key("type");
        json.string(quenda::idl::typeText(field.type));
        json.key("name");
        json.string(field.name);
        json.endObject();
      }
      json.endArray();
      json.endObject();
    }
    json.endArray();
  }
}

// One interface's members of the document: its name, documentation, declared types and
// methods, the same for the described interface and for those declared above it.
void writeInterface(JsonWriter& json, const quenda::idl::InterfaceDefinition& definition) {
  json.key("interface");
  json.string(definition.name);
  json.key("documentation");
  writeLines(json, definition.documentation);
  writeTypes(json, definition);
  json.key("methods");
  json.beginArray();
  for (const quenda::idl::Method& method : definition.methods) {
    json.beginObject();
    json.key("code");
    json.number(method.code);
    json.key("name");
    json.string(method.name);
    if (method.oneway) {
      json.key("oneway");
      json.boolean(true);
    }
    json.key("documentation");
    writeLines(json, method.documentation);
    json.key("parameters");
    writeFields(json, method.parameters);
    json.key("results");
    writeFields(json, method.results);
    json.endObject();
  }
  json.endArray();
}

// The interfaces declared above the described one come first, as in the text, and only when
// there are some, so that a file of one interface prints as it always did.
void printDefinitionAsJson(const char* service_name,
                           const quenda::idl::InterfaceDefinition& definition) {
  JsonWriter json;
  json.beginObject();
  json.key("service");
  json.string(service_name);
  if (!definition.earlier.empty()) {
    json.key("interfaces");
    json.beginArray();
    for (const quenda::idl::InterfaceDefinition& earlier : definition.earlier) {
      json.beginObject();
      writeInterface(json, earlier);
      json.endObject();
    }
    json.endArray();
  }
  writeInterface(json, definition);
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
