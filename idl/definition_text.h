// The canonical text of a definition: what the describe transaction carries and what
// `mardle describe` prints. Comments become "# " lines above what they document, one blank
// line separates declarations, and parsing the text gives the same definition back.
#pragma once

#include <string>

#include "idl/interface_definition.h"

namespace quenda::idl {

std::string definitionText(const InterfaceDefinition& definition);

// One method's line without its documentation: "2 add(i32 amount) -> (i32 value)"; the
// arrow and results are left out when there are none.
std::string methodLine(const Method& method);

}  // namespace quenda::idl
