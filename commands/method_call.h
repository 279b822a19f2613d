// A call by method name: "call SERVICE METHOD [VALUE]...", the values converted by the
// method's parameter types and the reply shown by its result names.
#pragma once

#include "commands/command_context.h"
#include "idl/interface_definition.h"
#include "quenda/ibinder.h"
#include "quenda/ref_base.h"
#include "quenda/string16.h"

namespace mardle {

// Whether a call's CODE argument may be a method name: it starts with a letter or '_'. Only
// then is the service asked for its definition, so numeric codes cost nothing more.
bool looksLikeMethodName(const char* code_argument);

// REQUIRES: object exists and reported descriptor; the cursor stands on the first VALUE.
// Sends method with the values that follow to the end of the arguments, as transaction
// method.code with descriptor as interface token, and prints "Result: NAME=VALUE, ..." (or
// with --json {"service","method","code","status","results":{NAME:VALUE}}), values with shape
// as value_render.h shows them; method is one of definition's. A wrong count
// or a value that does not parse is one error line, status 10, and nothing is sent. A
// failed transaction, or a reply that does not match the results, is printed as the parcel
// it is (as a numeric call prints it) and reported in one error line, status 10.
void runMethodCall(CommandContext& context, const char* service_name,
                   const quenda::sp<quenda::IBinder>& object, const quenda::String16& descriptor,
                   const quenda::idl::InterfaceDefinition& definition,
                   const quenda::idl::Method& method);

}  // namespace mardle
