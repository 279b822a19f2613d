// The descriptor query: kInterfaceQueryTransaction with an empty data parcel and flags 0.
// Which failure emptied the answer is deliberately not told: every caller treats them alike.
#include "commands/descriptor_query.h"

#include "quenda/parcel.h"
#include "quenda/status.h"

namespace mardle {

quenda::String16 queryDescriptor(const quenda::sp<quenda::IBinder>& object) {
  if (!object)
    return {};
  const quenda::Parcel data;
  quenda::Parcel reply;
  if (object->sendTransaction(quenda::kInterfaceQueryTransaction, data, &reply, 0) != quenda::kOk)
    return {};
  quenda::String16 descriptor;
  if (reply.readString16(&descriptor) != quenda::kOk)
    return {};
  return descriptor;
}

}  // namespace mardle
