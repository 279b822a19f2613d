// The recording objects and the fixed registry of the tool's tests.
#include "tests/support/test_objects.h"

#include "quenda/string16.h"

namespace quenda::test_support {

// Test doubles that record each non-query transaction as its code, rendered data and flags: a
// local object answering with its code or a set failure, an object that scripts its descriptor
// query, and registries that serve a fixed list of names and can make chosen status questions
// fail.
quenda::status_t RecordingObject::onTransaction(uint32_t code, const quenda::Parcel& data,
                                                quenda::Parcel* reply, uint32_t flags) {
  received_.push_back({code, render(data), flags});
  if (answer_ != quenda::kOk)
    return answer_;
  // The reply echoes the code as one i32, so a test can tell which call was answered.
  reply->writeInt32(static_cast<int32_t>(code));
  return quenda::kOk;
}

quenda::status_t ScriptedObject::sendTransaction(uint32_t code, const quenda::Parcel& data,
                                                 quenda::Parcel* reply, uint32_t flags) {
  if (code != quenda::kInterfaceQueryTransaction) {
    received_.push_back({code, render(data), flags});
    return quenda::kOk;
  }
  // Descriptor queries are only counted, never added to received_.
  ++query_count_;
  if (query_status_ != quenda::kOk) {
    reply->setFailure(query_status_);
    return query_status_;
  }
  *reply = query_reply_;
  return quenda::kOk;
}

quenda::sp<quenda::IBinder> FixedServiceManager::findService(const quenda::String16& name) {
  for (const Entry& entry : entries_) {
    // Linear search in entry order; when a name appears twice, the first entry wins.
    if (quenda::String16(entry.first.c_str()) == name)
      return entry.second;
  }
  return nullptr;
}

quenda::Vector<quenda::String16> FixedServiceManager::listServiceNames() {
  quenda::Vector<quenda::String16> names;
  for (const Entry& entry : entries_)
    names.add(quenda::String16(entry.first.c_str()));
  return names;
}

quenda::status_t FixedServiceManager::addService(const quenda::String16& /*name*/,
                                                 const quenda::sp<quenda::IBinder>& /*object*/,
                                                 quenda::NameHolder* /*holder*/) {
  // The list is fixed, so adding a name is always refused.
  return quenda::kInvalidOperation;
}

quenda::status_t FailingServiceManager::lookupService(const quenda::String16& name,
                                                      quenda::sp<quenda::IBinder>* object) {
  *object = nullptr;
  if (lookup_status_ != quenda::kOk && quenda::String16(failing_name_.c_str()) == name)
    return lookup_status_;
  *object = findService(name);
  return quenda::kOk;
}

quenda::status_t FailingServiceManager::fetchServiceNames(quenda::Vector<quenda::String16>* names) {
  *names = {};
  if (list_status_ != quenda::kOk)
    return list_status_;
  *names = listServiceNames();
  return quenda::kOk;
}

}  // namespace quenda::test_support
