// The intent receiver: decodes the record, then lists its fields in the reply.
#include "services/intent_receiver.h"

#include <optional>

#include "quenda/intent_record.h"

#include "services/served_calls.h"

namespace quenda::demo {
namespace {

void writeField(Parcel* reply, const char* name, const std::optional<String16>& value) {
  reply->writeString16(String16(name));
  if (value.has_value())
    reply->writeString16(*value);
  else
    reply->writeInt32(-1);
}

status_t deliver(const Parcel& data, Parcel* reply) {
  IntentRecord intent;
  if (const status_t status = readIntentRecord(data, &intent); status != kOk)
    return status;
  writeField(reply, "action", intent.action);
  writeField(reply, "data", intent.data);
  writeField(reply, "type", intent.type);
  reply->writeString16(String16("launchFlags"));
  reply->writeInt32(intent.launch_flags);
  writeField(reply, "component", intent.component);
  reply->writeString16(String16("categories"));
  reply->writeInt32(static_cast<int32_t>(intent.categories.size()));
  for (const String16& category : intent.categories)
    reply->writeString16(category);
  return kOk;
}

}  // namespace

sp<ServiceObject> makeIntentReceiver() {
  auto calls = std::make_shared<ServedCalls>();
  return sp<ServiceObject>::make(
      String16(kIntentReceiverDescriptor),
      std::initializer_list<std::pair<const uint32_t, TransactionHandler>>{
          {kIntentDeliver, countedIn(calls, deliver)}},
      dumpOfCalls(calls));
}

}  // namespace quenda::demo
