// The default status-returning registry questions, for registries whose plain answers are
// all they know: such a registry never reports a failure of its own.
#include "quenda/service_manager.h"

#include <utility>

namespace quenda {

status_t IServiceManager::lookupService(const String16& name, sp<IBinder>* object) {
  *object = findService(name);
  return kOk;
}

status_t IServiceManager::fetchServiceNames(Vector<String16>* names) {
  *names = listServiceNames();
  return kOk;
}

status_t IServiceManager::fetchServiceListing(Vector<ServiceListing>* listing) {
  listing->clear();
  return kUnknownTransaction;
}

status_t IServiceManager::readNameEvents(std::optional<uint64_t> /*after*/,
                                         std::chrono::milliseconds /*wait*/,
                                         NameEventBatch* batch) {
  *batch = {};
  return kUnknownTransaction;
}

status_t IServiceManager::fetchNameOwner(const String16& /*name*/,
                                         std::optional<NameOwner>* owner) {
  owner->reset();
  return kUnknownTransaction;
}

}  // namespace quenda
