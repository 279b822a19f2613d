// Writing the canonical text of a definition.
#include "idl/definition_text.h"

#include <vector>

namespace quenda::idl {
namespace {

// An empty comment line is written as "#" alone, so commentText reads back no trailing blank.
void appendDocumentation(const std::vector<std::string>& lines, std::string* out) {
  for (const std::string& line : lines) {
    *out += line.empty() ? "#" : "# " + line;
    *out += '\n';
  }
}

// Writes "(type name, type name)". fieldType gives each field's full type whether it is plain or
// not.
void appendFields(const std::vector<Field>& fields, std::string* out) {
  *out += '(';
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0)
      *out += ", ";
    *out += typeText(fieldType(fields[i]));
    *out += ' ';
    *out += fields[i].name;
  }
  *out += ')';
}

}  // namespace

// Recurses through inner, which is indexed with at(), so a kind whose inner list is too short
// throws std::out_of_range instead of reading past the vector. For example, a list of optional
// Point gives "list<Point?>".
std::string typeText(const TypeExpr& type) {
  switch (type.kind) {
    case TypeKind::kPlain:
      return std::string(typeKeyword(type.plain));
    case TypeKind::kList:
      return "list<" + typeText(type.inner.at(0)) + ">";
    case TypeKind::kOptional:
      return typeText(type.inner.at(0)) + "?";
    case TypeKind::kMap:
      return "map<" + typeText(type.inner.at(0)) + ", " + typeText(type.inner.at(1)) + ">";
    case TypeKind::kRecord:
    case TypeKind::kEnum:
    case TypeKind::kInterface:
      return type.name;
  }
  // Reached only for a kind value outside the listed enumerators.
  return "?";
}

std::string recordLine(const RecordDeclaration& record) {
  std::string line = (record.sealed ? "sealed record " : "record ") + record.name + " {";
  for (size_t i = 0; i < record.fields.size(); ++i) {
    // A space after the opening brace, then ", " between fields. An empty record gives "record X
    // {}".
    line += i > 0 ? ", " : " ";
    line += typeText(record.fields[i].type) + " " + record.fields[i].name;
  }
  line += record.fields.empty() ? "}" : " }";
  return line;
}

std::string enumLine(const EnumDeclaration& declaration) {
  std::string line = "enum " + declaration.name + " {";
  for (size_t i = 0; i < declaration.members.size(); ++i) {
    line += i > 0 ? ", " : " ";
    line += declaration.members[i].name + " = " + std::to_string(declaration.members[i].value);
  }
  // The parser requires at least one member, so this always closes a "{ name = value" list.
  return line + " }";
}

std::string methodLine(const Method& method) {
  std::string line =
      (method.oneway ? "oneway " : "") + std::to_string(method.code) + " " + method.name;
  appendFields(method.parameters, &line);
  if (!method.results.empty()) {
    line += " -> ";
    appendFields(method.results, &line);
  }
  return line;
}

std::string definitionText(const InterfaceDefinition& definition) {
  // The interfaces it names come first, as in its file.
  std::string out;
  // Each earlier interface's text ends in '\n', so the extra '\n' adds one blank line before the
  // next interface.
  for (const InterfaceDefinition& other : definition.earlier)
    out += definitionText(other) + '\n';
  appendDocumentation(definition.documentation, &out);
  out += "interface " + definition.name + "\n";
  // Enums first, then records, then methods, each in stored order, so every type's declaration
  // comes before its uses.
  for (const EnumDeclaration& declaration : definition.enums) {
    out += '\n';
    appendDocumentation(declaration.documentation, &out);
    out += enumLine(declaration) + '\n';
  }
  for (const RecordDeclaration& record : definition.records) {
    out += '\n';
    appendDocumentation(record.documentation, &out);
    out += recordLine(record) + '\n';
  }
  for (const Method& method : definition.methods) {
    out += '\n';
    appendDocumentation(method.documentation, &out);
    out += methodLine(method);
    out += '\n';
  }
  return out;
}

}  // namespace quenda::idl
