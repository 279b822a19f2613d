// The hint for a call whose CODE reads as a name that the service's definition does not
// have: the closest method and the list of them, for a person who mistyped one.
#pragma once

#include <string>
#include <string_view>

#include "idl/interface_definition.h"

namespace mardle {

// The number of single-byte insertions, deletions, substitutions and swaps of neighbours
// that turn a into b; ASCII letters that differ only in case count as equal.
size_t editDistance(std::string_view a, std::string_view b);

// The hint line without "mardle: " or the newline, e.g.
//   demo.counter has no method "ad"; did you mean "add"? Methods: add, get, reset
// or empty when no method is near enough to typed to be what a slip made of it: at most a
// third of typed's length (at least 1) away, letter case aside. Such a word, "abc" say, is
// read as the number 0 as it always was, and gets no hint. The nearest is named, the first
// in the file on a tie; at most kHintedMethods names are listed, then "and N more". Every
// name is shown as display text.
std::string unknownMethodHint(std::string_view service, std::string_view typed,
                              const quenda::idl::InterfaceDefinition& definition);

inline constexpr size_t kHintedMethods = 32;

}  // namespace mardle
