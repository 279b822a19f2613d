// The C++ header quenda-idl writes from a definition: the interface's names and codes, a
// typed client proxy over any IBinder, and a typed server base class whose handlers take and
// return C++ values, with the definition's canonical text for the describe transaction.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "idl/interface_definition.h"

namespace quenda::idl {

// The generated names for a definition: interface quenda.demo.ICounter gives namespace
// quenda::demo and the classes CounterInterface, CounterProxy and CounterServer (a leading
// 'I' before a capital is dropped).
struct GeneratedNames {
  std::string cpp_namespace;  // "quenda::demo"; empty for a one-part name
  std::string stem;           // "Counter"
};

GeneratedNames generatedNames(const InterfaceDefinition& definition);

// False with *error ("SOURCE:LINE: 'NAME' reason") when a name of the definition cannot stand
// in C++: a keyword, a name the generated code uses itself (those starting with "idl_", the
// types it names unqualified, std), a reserved spelling (a double underscore, '_' and a
// capital), a macro of the headers it includes or a name written like one (capitals), main,
// or a name of the generated classes, their members and bases.
[[nodiscard]] bool checkCppNames(const InterfaceDefinition& definition,
                                 const std::string& source_name, std::string* error);

// Why name cannot stand in generated C++ (the rules of checkCppNames), or nothing.
std::optional<std::string> cppNameProblem(std::string_view name);

// REQUIRES: checkCppNames passed.
std::string generateHeader(const InterfaceDefinition& definition, const std::string& source_name);

}  // namespace quenda::idl
