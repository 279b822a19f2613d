// Objects and registries for the tool's tests. Each records what it received, so a test can
// state exactly which transactions a command sent and with which data.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "quenda/ibinder.h"
#include "quenda/local_object.h"
#include "quenda/parcel.h"
#include "quenda/service_manager.h"
#include "tests/support/test_output.h"

namespace quenda::test_support {

struct ReceivedTransaction {
  uint32_t code = 0;
  std::string data;  // rendered
  uint32_t flags = 0;
};

// A real local object: the platform answers its descriptor query, and every other code is
// recorded and answered with Parcel(i32 code) or, when set, a failure status.
class RecordingObject : public quenda::LocalObject {
 public:
  explicit RecordingObject(const char* descriptor, quenda::status_t answer = quenda::kOk)
      : LocalObject(quenda::String16(descriptor)), answer_(answer) {}

  const std::vector<ReceivedTransaction>& received() const { return received_; }

 protected:
  [[nodiscard]] quenda::status_t onTransaction(uint32_t code, const quenda::Parcel& data,
                                               quenda::Parcel* reply, uint32_t flags) override;

 private:
  quenda::status_t answer_;
  std::vector<ReceivedTransaction> received_;
};

// An object that answers the descriptor query with the given status and, on success, the
// given reply; any other code is recorded and answered with kOk and an empty reply. It is
// not a local object, so it can be reached only through FixedServiceManager.
class ScriptedObject : public quenda::IBinder {
 public:
  ScriptedObject(quenda::status_t query_status, quenda::Parcel queryReply)
      : query_status_(query_status), query_reply_(std::move(queryReply)) {}

  [[nodiscard]] quenda::status_t sendTransaction(uint32_t code, const quenda::Parcel& data,
                                                 quenda::Parcel* reply, uint32_t flags) override;
  quenda::ObjectAddress address() override { return {}; }

  int queryCount() const { return query_count_; }
  const std::vector<ReceivedTransaction>& received() const { return received_; }

 private:
  quenda::status_t query_status_;
  quenda::Parcel query_reply_;
  int query_count_ = 0;
  std::vector<ReceivedTransaction> received_;
};

// A registry with a fixed list of names in the order given, each with its object; a null
// object lists the name while its lookup gives nothing.
class FixedServiceManager : public quenda::IServiceManager {
 public:
  using Entry = std::pair<std::string, quenda::sp<quenda::IBinder>>;
  explicit FixedServiceManager(std::vector<Entry> entries) : entries_(std::move(entries)) {}

  quenda::sp<quenda::IBinder> findService(const quenda::String16& name) override;
  quenda::Vector<quenda::String16> listServiceNames() override;
  [[nodiscard]] quenda::status_t addService(const quenda::String16& name,
                                            const quenda::sp<quenda::IBinder>& object,
                                            quenda::NameHolder* holder) override;
  quenda::sp<quenda::IBinder> asBinder() override { return nullptr; }

 private:
  std::vector<Entry> entries_;
};

// A FixedServiceManager that fails as a broken registry would: the listing with listStatus,
// and the lookup of failingName with lookupStatus (kOk lets each answer). Only the status
// questions fail; the plain ones answer as FixedServiceManager does.
class FailingServiceManager : public FixedServiceManager {
 public:
  FailingServiceManager(std::vector<Entry> entries, quenda::status_t listStatus,
                        std::string failingName, quenda::status_t lookupStatus)
      : FixedServiceManager(std::move(entries)),
        list_status_(listStatus),
        failing_name_(std::move(failingName)),
        lookup_status_(lookupStatus) {}

  [[nodiscard]] quenda::status_t lookupService(const quenda::String16& name,
                                               quenda::sp<quenda::IBinder>* object) override;
  [[nodiscard]] quenda::status_t fetchServiceNames(
      quenda::Vector<quenda::String16>* names) override;

 private:
  quenda::status_t list_status_;
  std::string failing_name_;
  quenda::status_t lookup_status_;
};

}  // namespace quenda::test_support
