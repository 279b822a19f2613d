// The hint for a call whose CODE reads as a name that the service's definition does not
// have: the closest method and the list of them, for a person who mistyped one.
#pragma once

#include <string>
#include <string_view>

#include "idl/interface_definition.h"

namespace mardle {

// The number of single-byte insertions, deletions, substitutions and swaps of neighbours
// that turn a into b.
size_t editDistance(std::string_view a, std::string_view b);

// The hint line without "mardle: " or the newline, e.g.
//   demo.counter has no method "ad"; did you mean "add"? Methods: add, get, reset
// "did you mean" names the method nearest to typed when it is near enough to be a slip (at
// most a third of typed's length, at least 1), the first such in the file on a tie. At most
// kHintedMethods names are listed, then "and N more". Every name is shown as display text.
std::string unknownMethodHint(std::string_view service, std::string_view typed,
                              const quenda::idl::InterfaceDefinition& definition);

inline constexpr size_t kHintedMethods = 32;

}  // namespace mardle
