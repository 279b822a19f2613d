// Asking an object for its interface definition (the describe transaction), for `describe`
// and for calls by method name. The reply comes from another process, so it is parsed with
// every bound and check of the definition parser before anything of it is used or printed.
#pragma once

#include <string>

#include "commands/command_context.h"
#include "idl/interface_definition.h"
#include "quenda/ibinder.h"
#include "quenda/ref_base.h"
#include "quenda/service_manager.h"
#include "quenda/string16.h"

namespace mardle {

// True with *definition filled when the object answered the describe transaction with a
// definition that parses. Otherwise false, and *why is the end of the sentence "Service S
// ...": "has no interface definition" when the object answered with a failure or anything
// but one string (what an object without a definition does), "did not answer: timed out"
// (or "dead object") when its process did not answer, or "sent an interface definition that
// does not parse (describe:LINE: reason)". *unreadable (when given) tells the cases where the
// object may well have a definition that could not be read (no answer, or text that does not
// parse) from the one where it has none.
[[nodiscard]] bool queryDefinition(const quenda::sp<quenda::IBinder>& object,
                                   quenda::idl::InterfaceDefinition* definition, std::string* why,
                                   bool* unreadable = nullptr);

// Looks service_name up, asks its object for its descriptor and its definition, and reports
// what stops that as call does: a failing registry (status 20), a service that does not
// exist or did not answer, or one without a definition (one line, status 10, no usage).
// True with the three filled when all is there.
[[nodiscard]] bool findServiceDefinition(CommandContext& context, quenda::IServiceManager& registry,
                                         const char* service_name,
                                         quenda::sp<quenda::IBinder>* object,
                                         quenda::String16* descriptor,
                                         quenda::idl::InterfaceDefinition* definition);

}  // namespace mardle
