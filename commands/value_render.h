// Values of a definition's types, read from a peer's parcel entries, shown as a person reads
// them on one line and as JSON. The entries must have passed idl::checkValue (or checkFields)
// for the same types first: the renderers trust their shape and read only as deep as the type.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "commands/json_writer.h"
#include "idl/interface_definition.h"
#include "quenda/parcel_walk.h"

namespace mardle {

// One plain entry as the Result: line shows it: 5, 2.5, true, "text" (escaped), 00ff, null,
// object "ENDPOINT"#H, fd "/path".
std::string entryText(const quenda::ParcelValue& value);

// "NAME=VALUE, ..." for fields (a method's parameters or results) over values from `at`. A
// plain value as entryText shows it; a list as [V, V], a map as {K: V, K: V}, a record as
// {FIELD=V, FIELD=V}, an absent optional as null, an enum member by name, or its number when
// the definition does not name it. Fields a record's sender did not send are left out.
// REQUIRES: checkFields(scope, fields, values, at) succeeded.
std::string fieldsText(const quenda::idl::InterfaceDefinition& scope,
                       const std::vector<quenda::idl::Field>& fields,
                       std::span<const quenda::ParcelValue> values, size_t at);

// {"NAME":VALUE,...} for the same: a plain field as its entry in the parcel's JSON form
// (json_output.h); a field with shape as {"type":"TYPE","value":V}, V plain JSON: numbers,
// true/false, strings, bytes as a hex string, arrays, objects for records (by field name) and
// maps (keys as their text), null for an absent optional, an enum member's name or number;
// an object or fd inside it as its entry.
void writeJsonFields(JsonWriter& json, const quenda::idl::InterfaceDefinition& scope,
                     const std::vector<quenda::idl::Field>& fields,
                     std::span<const quenda::ParcelValue> values, size_t at);

}  // namespace mardle
