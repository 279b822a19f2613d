// The canonical text of a definition: what the describe transaction carries and what
// `mardle describe` prints. Comments become "# " lines above what they document, one blank
// line separates declarations (enums, then records, then methods, each in the order of the
// file, which keeps every type declared before its use), and parsing the text gives the same
// definition back.
#pragma once

#include <string>

#include "idl/interface_definition.h"

namespace quenda::idl {

std::string definitionText(const InterfaceDefinition& definition);

// One method's line without its documentation: "2 add(i32 amount) -> (i32 value)"; the
// arrow and results are left out when there are none.
std::string methodLine(const Method& method);

// A type as a definition writes it: "list<map<s16, Point?>>".
std::string typeText(const TypeExpr& type);

// A declaration's line without its documentation: "record Point { i32 x, i32 y }",
// "enum Color { red = 0, green = 1 }".
std::string recordLine(const RecordDeclaration& record);
std::string enumLine(const EnumDeclaration& declaration);

}  // namespace quenda::idl
