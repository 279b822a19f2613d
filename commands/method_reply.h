// The reply of a call by method name, read against the method's results: each entry shown
// under its result's name, in text and in JSON.
#pragma once

#include <string>
#include <vector>

#include "commands/json_writer.h"
#include "idl/interface_definition.h"
#include "quenda/parcel.h"
#include "quenda/parcel_walk.h"

namespace mardle {

// True with *values set when the reply holds exactly one entry per result, each of the
// result's type, and nothing else.
[[nodiscard]] bool readMethodResults(const quenda::idl::Method& method, const quenda::Parcel& reply,
                                     std::vector<quenda::ParcelValue>* values);

// "value=5, text=\"hi\"": each result's name and its value as a parcel prints it, without
// the type; "(no results)" for none. REQUIRES: values came from readMethodResults(method).
std::string resultText(const quenda::idl::Method& method,
                       const std::vector<quenda::ParcelValue>& values);

// {"NAME":ENTRY,...}, each ENTRY as in the parcel's JSON form.
void writeJsonResults(JsonWriter& json, const quenda::idl::Method& method,
                      const std::vector<quenda::ParcelValue>& values);

}  // namespace mardle
