// LocalObject: the base of every object that lives in this process and answers transactions,
// and ServiceObject, a LocalObject whose transaction codes are a table of handlers.
//
// A LocalObject answers the interface query itself, with its descriptor, the describe
// transaction, with its definition or as unknown, and reads the dump transaction's descriptor
// and arguments for onDump; it hands every other code to onTransaction. Handlers may run on
// several worker threads at once, so a service keeps its own state thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "quenda/dump_output.h"

#include "quenda/ibinder.h"
#include "quenda/parcel.h"
#include "quenda/status.h"
#include "quenda/string16.h"

namespace quenda {

class LocalObject : public IBinder {
 public:
  explicit LocalObject(String16 descriptor)
      : descriptor_(std::make_shared<const String16>(std::move(descriptor))) {}
  // For objects made by the thousand: they may all share one copy of their descriptor.
  // REQUIRES: descriptor is not null.
  explicit LocalObject(std::shared_ptr<const String16> descriptor)
      : descriptor_(std::move(descriptor)) {}

  const String16& descriptor() const { return *descriptor_; }

  // Answers kInterfaceQueryTransaction and kDescribeTransaction (kUnknownTransaction when
  // interfaceDefinition() is empty), else calls onTransaction. On a non-zero status the reply
  // is replaced by that failure.
  [[nodiscard]] status_t sendTransaction(uint32_t code, const Parcel& data, Parcel* reply,
                                         uint32_t flags) final;
  ObjectAddress address() final;
  LocalObject* localObject() final { return this; }

 protected:
  // Returns kUnknownTransaction for codes the object does not answer.
  [[nodiscard]] virtual status_t onTransaction(uint32_t code, const Parcel& data, Parcel* reply,
                                               uint32_t flags) = 0;
  // Writes the object's state into out, as text for a person; args are the caller's. The
  // default has nothing to say: kUnknownTransaction. A failed write is answered with
  // out.status() whatever this returns.
  [[nodiscard]] virtual status_t onDump(DumpOutput& out, const std::vector<String16>& args);

  // The canonical text of the interface definition the object was built from (UTF-8), or
  // empty when it has none; generated server bases return theirs. The text must outlive the
  // object.
  virtual std::string_view interfaceDefinition() const { return {}; }

 private:
  status_t describe(Parcel* reply) const;

  const std::shared_ptr<const String16> descriptor_;
};

// A handler reads its arguments from data (positioned after the interface token, which has
// already been checked) and writes its answer into reply.
using TransactionHandler = std::function<status_t(const Parcel& data, Parcel* reply)>;

// A dump handler writes the object's state into out (see LocalObject::onDump). It may run
// on several worker threads at once, beside the transaction handlers.
using DumpHandler = std::function<status_t(DumpOutput& out, const std::vector<String16>& args)>;

class ServiceObject : public LocalObject {
 public:
  // Without a dump handler the object answers the dump transaction as unknown.
  ServiceObject(String16 descriptor,
                std::initializer_list<std::pair<const uint32_t, TransactionHandler>> handlers,
                DumpHandler dump = {})
      : LocalObject(std::move(descriptor)), handlers_(handlers), dump_(std::move(dump)) {}

 protected:
  // Checks that data opens with this object's descriptor as interface token (kBadParcel
  // otherwise), then runs the handler for code (kUnknownTransaction when there is none).
  [[nodiscard]] status_t onTransaction(uint32_t code, const Parcel& data, Parcel* reply,
                                       uint32_t flags) override;
  [[nodiscard]] status_t onDump(DumpOutput& out, const std::vector<String16>& args) override;

 private:
  const std::map<uint32_t, TransactionHandler> handlers_;
  const DumpHandler dump_;
};

}  // namespace quenda
