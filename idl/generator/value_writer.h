// The generated code's part for values with shape: the C++ type of each type of a definition,
// an enum class and a struct per declaration with the functions that write, read and count
// it, and the statements the proxy and the server base use for a field with shape.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "idl/interface_definition.h"

namespace quenda::idl {

// The C++ type of a value: std::vector, std::map, std::optional, or the declared name.
std::string cppType(const TypeExpr& type);

// The enums and structs of the definition, with writeValue, readValue and entryCount for each
// record, in the order of the definition.
std::string valueDeclarations(const InterfaceDefinition& definition);

// Statements that write field (an expression) into parcel, and an expression that reads
// into *target from parcel and gives the read's status.
std::string writeShaped(const std::string& parcel, const std::string& value,
                        const std::string& indent);
std::string readShaped(const std::string& parcel, const std::string& target);

// False with *error when a declaration cannot stand in C++: a name checkCppNames would
// refuse (through bad_name), a type named like a generated class, or a descriptor inside a
// value with shape, which has no C++ form yet.
[[nodiscard]] bool checkValueTypes(const InterfaceDefinition& definition,
                                   const std::string& source_name,
                                   std::optional<std::string> (*bad_name)(std::string_view),
                                   const std::string& stem, std::string* error);

}  // namespace quenda::idl
