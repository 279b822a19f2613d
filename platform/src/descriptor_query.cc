// The descriptor query, for every caller: the tool's commands and the runtime's registry check.
#include "quenda/descriptor_query.h"

#include "quenda/parcel.h"

namespace quenda {

status_t queryDescriptor(const sp<IBinder>& object, String16* descriptor) {
  *descriptor = {};
  if (!object)
    return kOk;
  const Parcel data;
  Parcel reply;
  if (const status_t status = object->sendTransaction(kInterfaceQueryTransaction, data, &reply, 0);
      status != kOk)
    return status;
  String16 answer;
  if (reply.readString16(&answer) != kOk)
    return kBadType;
  *descriptor = std::move(answer);
  return kOk;
}

}  // namespace quenda
