// The reply of a call by method name, read against the method's results: each value shown
// under its result's name, in text and in JSON (value_render.h).
#pragma once

#include <string>
#include <vector>

#include "commands/json_writer.h"
#include "idl/interface_definition.h"
#include "quenda/parcel.h"
#include "quenda/parcel_walk.h"

namespace mardle {

// True with *values set when the reply holds exactly one whole value per result, each of the
// result's type (idl::checkFields), and nothing else.
[[nodiscard]] bool readMethodResults(const quenda::idl::InterfaceDefinition& scope,
                                     const quenda::idl::Method& method, const quenda::Parcel& reply,
                                     std::vector<quenda::ParcelValue>* values);

// "value=5, text=\"hi\"": each result's name and its value (fieldsText); "(no results)" for
// none. REQUIRES: values came from readMethodResults(scope, method).
std::string resultText(const quenda::idl::InterfaceDefinition& scope,
                       const quenda::idl::Method& method,
                       const std::vector<quenda::ParcelValue>& values);

}  // namespace mardle
