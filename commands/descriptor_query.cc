// The descriptor query as the listing shows it.
#include "commands/descriptor_query.h"

namespace mardle {

quenda::String16 descriptorOrEmpty(const quenda::sp<quenda::IBinder>& object) {
  quenda::String16 descriptor;
  if (quenda::queryDescriptor(object, &descriptor) != quenda::kOk)
    return {};
  return descriptor;
}

}  // namespace mardle
