// Checking that parcel entries hold whole values of a definition's types (the encodings are
// in docs/wire_format.md, "Values with shape"), before anything acts on them. It reads the
// entries walkParcel decoded, so it accepts exactly the bytes the typed reads accept, and it
// recurses only as deep as the type (kMaxTypeDepth), whatever the bytes say.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "idl/interface_definition.h"
#include "quenda/parcel_walk.h"
#include "quenda/status.h"

namespace quenda::idl {

// Checks that values, from *at, begin with one whole value of type and moves *at past it.
// kBadType when an entry of another kind stands where the type has one; kBadValue for a count,
// marker or order outside the encoding, for the entries ending first, and for a type the
// scope does not declare; kBadParcel for a descriptor entry that names no descriptor.
[[nodiscard]] status_t checkValue(const InterfaceDefinition& scope, const TypeExpr& type,
                                  std::span<const ParcelValue> values, size_t* at);

// Checks the entries from `at` to the end: one value per field, in order, and nothing after
// the last (kBadValue).
[[nodiscard]] status_t checkFields(const InterfaceDefinition& scope,
                                   const std::vector<Field>& fields,
                                   std::span<const ParcelValue> values, size_t at);

}  // namespace quenda::idl
