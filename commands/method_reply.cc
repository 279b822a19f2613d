// Matching a reply to a method's results. The values are a peer's: they are checked whole
// against the types before anything shows them.
#include "commands/method_reply.h"

#include "commands/value_render.h"
#include "idl/value_check.h"

namespace mardle {

bool readMethodResults(const quenda::idl::InterfaceDefinition& scope,
                       const quenda::idl::Method& method, const quenda::Parcel& reply,
                       std::vector<quenda::ParcelValue>* values) {
  std::vector<quenda::ParcelValue> read;
  if (quenda::walkParcel(reply, &read) != quenda::kOk ||
      quenda::idl::checkFields(scope, method.results, read, 0) != quenda::kOk)
    return false;
  *values = std::move(read);
  return true;
}

std::string resultText(const quenda::idl::InterfaceDefinition& scope,
                       const quenda::idl::Method& method,
                       const std::vector<quenda::ParcelValue>& values) {
  if (method.results.empty())
    return "(no results)";
  return fieldsText(scope, method.results, values, 0);
}

}  // namespace mardle
