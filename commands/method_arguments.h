// The arguments of a call by method name: each command-line value converted by its
// parameter's type, strictly (the same readers as the typed keywords), with no keyword in
// front; a value with shape is one JSON text (json_value.h). Pure apart from opening the files
// an fd parameter names.
#pragma once

#include <functional>
#include <span>
#include <string>

#include "idl/interface_definition.h"
#include "quenda/ibinder.h"
#include "quenda/parcel.h"
#include "quenda/ref_base.h"

namespace mardle {

// Appends one entry per parameter of method to parcel, from values in order. False when the
// count is wrong or a value does not parse for its parameter's type; *error is then one line
// (without "mardle: ") naming the method, the parameter and its type, and the caller sends
// nothing. Values by type: i32 and i64 decimal, f64 as the f64 keyword reads it, bool true or
// false, s16 the text itself, bytes hex, fd PATH, - or + as the fd keyword, object only null;
// a list, map, record or optional JSON, an enum its member's name or a number; a parameter of
// an interface type "@", for which listen makes the object that goes out (null: refused, as
// a second listener in one call is).
using ListenerMaker =
    std::function<quenda::sp<quenda::IBinder>(const quenda::idl::InterfaceDefinition& listener)>;
[[nodiscard]] bool appendMethodArguments(const quenda::idl::InterfaceDefinition& scope,
                                         const quenda::idl::Method& method,
                                         std::span<char* const> values, const ListenerMaker& listen,
                                         quenda::Parcel* parcel, std::string* error);

// "amount (i32), text (s16)": a method's parameters as the error lines and completion name
// them; "no arguments" for none.
std::string parameterList(const quenda::idl::Method& method);

}  // namespace mardle
