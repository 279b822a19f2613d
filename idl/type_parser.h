// Reading a type from a line's tokens: a plain keyword, list<T>, map<K, V>, the name of a
// record or enum declared above, and a trailing '?' for an optional. The nesting is bounded
// while it is read (kMaxTypeDepth), so no line can drive the recursion deep.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "idl/definition_tokens.h"
#include "idl/interface_definition.h"

namespace quenda::idl {

// Reads one type at tokens[*at] and moves *at past it. Names resolve against the records and
// enums already in scope. On success fills *type and *depth (see kMaxTypeDepth); otherwise
// returns the reason.
std::optional<std::string> parseType(const std::vector<Token>& tokens, size_t* at,
                                     const InterfaceDefinition& scope, TypeExpr* type,
                                     size_t* depth);

// True for the words a declared type may not be named: the type keywords and the grammar's.
bool isReservedTypeWord(std::string_view word);

}  // namespace quenda::idl
