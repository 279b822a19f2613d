// Writing the canonical text of a definition.
#include "idl/definition_text.h"

#include <vector>

namespace quenda::idl {
namespace {

void appendDocumentation(const std::vector<std::string>& lines, std::string* out) {
  for (const std::string& line : lines) {
    *out += line.empty() ? "#" : "# " + line;
    *out += '\n';
  }
}

void appendFields(const std::vector<Field>& fields, std::string* out) {
  *out += '(';
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0)
      *out += ", ";
    *out += typeKeyword(fields[i].type);
    *out += ' ';
    *out += fields[i].name;
  }
  *out += ')';
}

}  // namespace

std::string methodLine(const Method& method) {
  std::string line = std::to_string(method.code) + " " + method.name;
  appendFields(method.parameters, &line);
  if (!method.results.empty()) {
    line += " -> ";
    appendFields(method.results, &line);
  }
  return line;
}

std::string definitionText(const InterfaceDefinition& definition) {
  std::string out;
  appendDocumentation(definition.documentation, &out);
  out += "interface " + definition.name + "\n";
  for (const Method& method : definition.methods) {
    out += '\n';
    appendDocumentation(method.documentation, &out);
    out += methodLine(method);
    out += '\n';
  }
  return out;
}

}  // namespace quenda::idl
