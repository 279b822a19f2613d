// A value with shape from one JSON text on the command line, converted by its type into the
// entries docs/wire_format.md gives it. Lists are JSON arrays, records objects by field name,
// maps objects keyed by their keys' text, an absent optional null, an enum its member's name or
// a number. Nothing reaches the parcel until the whole value converted.
#pragma once

#include <string>
#include <string_view>

#include "idl/interface_definition.h"
#include "quenda/parcel.h"

namespace mardle {

// Appends the value text gives for type to parcel. False when it does not convert; *error is
// then "PATH: what was wrong" with PATH the place inside the value, from root ("entries[1].value:
// expected a string"); the parcel must not be sent then. An fd inside a value is a string as the fd
// keyword reads it (a path, - or +), opened only once the rest converted. A value of an enum
// type may also be its member's name bare (`on` for '"on"').
[[nodiscard]] bool appendJsonValue(const quenda::idl::InterfaceDefinition& scope,
                                   const quenda::idl::TypeExpr& type, std::string_view root,
                                   std::string_view text, quenda::Parcel* parcel,
                                   std::string* error);

}  // namespace mardle
