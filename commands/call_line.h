// One call a traced service served, as mardle monitor prints it: a line of text, or a JSON
// line; and the line for calls the service's process dropped before the monitor read them.
#pragma once

#include <cstdint>
#include <string>

#include "idl/interface_definition.h"
#include "quenda/call_trace.h"
#include "quenda/string16.h"

namespace mardle {

// What a line says about the service besides the call: its name and, when it describes its
// interface, the method's name (empty otherwise) and, for a method of its definition, the
// definition and the method, by which the payload is decoded.
struct CallSubject {
  const quenda::String16* service = nullptr;
  std::string method;
  const quenda::idl::InterfaceDefinition* definition = nullptr;
  const quenda::idl::Method* method_definition = nullptr;
};

// "TIME call SERVICE code C (METHOD) uid U pid P bytes REQUEST/REPLY status S N us", then,
// when the call carries payload bytes, " request R reply R": each R the values by name,
// "(NAME=VALUE, ...)" as a call's Result: line shows them, when the subject has the method's
// definition and the whole parcel holds exactly its parameters (results), else its bytes in
// hex (a "..." after bytes cut to the traced length). Every name is narrowed for display and
// every value escaped: they come from other processes.
std::string callLine(const CallSubject& subject, const quenda::TracedCall& call);
// {"time":..,"event":"call","service":..,"code":C,"method":..,"uid":U,"pid":P,
//  "request_bytes":N,"reply_bytes":N,"status":"ok","duration_us":N} and, with payload bytes,
// "request_payload" and "reply_payload" in hex.
std::string callJsonLine(const CallSubject& subject, const quenda::TracedCall& call);

std::string callsLostLine(const quenda::String16& service, uint64_t count);
std::string callsLostJsonLine(const quenda::String16& service, uint64_t count);

}  // namespace mardle
