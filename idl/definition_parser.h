// Reading an interface definition from its text (the grammar is in docs/interfaces.md). The
// same parser reads a file for the generator and a describe reply for mardle, so it trusts
// nothing: every bound in definition_limits.h is checked, and text that could reach a
// terminal (the comments) holds no control or format character.
#pragma once

#include <string>
#include <string_view>

#include "idl/interface_definition.h"

namespace quenda::idl {

// Parses text. On success fills *definition and returns true; otherwise leaves it alone and
// sets *error to one line "SOURCE:LINE: reason", SOURCE being source_name (a file name, or
// what the text came from), LINE counted from 1.
[[nodiscard]] bool parseDefinition(std::string_view text, std::string_view source_name,
                                   InterfaceDefinition* definition, std::string* error);

}  // namespace quenda::idl
