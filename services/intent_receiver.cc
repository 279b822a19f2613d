// The intent receiver, on the base generated from intent.qi: the record's fields listed back.
#include "services/intent_receiver.h"

#include <vector>

#include "intent.h"
#include "services/served_calls.h"

namespace quenda::demo {
namespace {

// These checks tie the header's constants to the generated interface, so callers that write
// parcels by hand use the same descriptor and code.
static_assert(std::string_view(IntentReceiverInterface::kDescriptor) == kIntentReceiverDescriptor);
static_assert(IntentReceiverInterface::kDeliver == kIntentDeliver);

class IntentReceiverObject : public IntentReceiverServer {
 protected:
  // Each of the six intent fields comes back as a pair of its name and its value, copied as it is:
  // an optional field that the intent leaves empty stays empty in the reply.
  status_t deliver(const Intent& intent, String16* actionName, std::optional<String16>* action,
                   String16* dataName, std::optional<String16>* data, String16* typeName,
                   std::optional<String16>* type, String16* launchFlagsName, int32_t* launchFlags,
                   String16* componentName, std::optional<String16>* component,
                   String16* categoriesName, std::vector<String16>* categories) override {
    // The call is counted before anything is copied, so every delivery shows in the dump.
    calls_.count();
    *actionName = String16("action"), *action = intent.action;
    *dataName = String16("data"), *data = intent.data;
    *typeName = String16("type"), *type = intent.type;
    *launchFlagsName = String16("launchFlags"), *launchFlags = intent.launchFlags;
    *componentName = String16("component"), *component = intent.component;
    *categoriesName = String16("categories"), *categories = intent.categories;
    return kOk;
  }

  // The dump shows only the count of calls served, since the object keeps no other state.
  status_t onDump(DumpOutput& out, const std::vector<String16>& /*args*/) override {
    out.write(calls_.line());
    return kOk;
  }

 private:
  ServedCalls calls_;
};

}  // namespace

sp<LocalObject> makeIntentReceiver() {
  return sp<IntentReceiverObject>::make();
}

}  // namespace quenda::demo
