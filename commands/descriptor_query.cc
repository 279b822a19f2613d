// The descriptor query: kInterfaceQueryTransaction with an empty data parcel and flags 0.
// The listing shows every failure as an empty descriptor; the call command names it.
#include "commands/descriptor_query.h"

#include "quenda/parcel.h"

namespace mardle {

quenda::status_t queryDescriptor(const quenda::sp<quenda::IBinder>& object,
                                 quenda::String16* descriptor) {
  *descriptor = {};
  if (!object)
    return quenda::kOk;
  const quenda::Parcel data;
  quenda::Parcel reply;
  if (const quenda::status_t status =
          object->sendTransaction(quenda::kInterfaceQueryTransaction, data, &reply, 0);
      status != quenda::kOk)
    return status;
  return reply.readString16(descriptor);
}

quenda::String16 queryDescriptor(const quenda::sp<quenda::IBinder>& object) {
  quenda::String16 descriptor;
  if (queryDescriptor(object, &descriptor) != quenda::kOk)
    return {};
  return descriptor;
}

}  // namespace mardle
