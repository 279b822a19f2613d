// LocalObject and ServiceObject: how an object of this process answers a transaction. The
// interface query, the describe transaction and the dump transaction are answered here for every
// object; a non-zero status from a handler replaces the reply with that failure, as a remote
// failure would.
#include "quenda/local_object.h"

#include <chrono>

#include "dump_admission.h"
#include "quenda/calling_identity.h"
#include "quenda/object_directory.h"
#include "quenda/transaction_limit.h"

namespace quenda {
namespace {

// Reads the dump transaction's data and runs onDump with a writer whose deadline is the
// transaction limit: past it the caller has given up, and the text has no reader. A user with
// as many dumps in progress as it may have is answered at once, as a table limit refused.
template <typename Dump>
status_t answerDump(const Parcel& data, Dump dump) {
  const DumpAdmission admission(callingIdentity().uid);
  if (!admission.admitted())
    return kNoMemory;
  UniqueFd fd;
  if (const status_t status = data.takeFileDescriptor(&fd); status != kOk)
    return status;
  std::vector<String16> args;
  // Every argument was checked against the parcel's bytes as it was read, so a peer's parcel
  // bounds how many there are.
  while (data.readPosition() < data.dataSize()) {
    String16 arg;
    if (const status_t status = data.readString16(&arg); status != kOk)
      return status;
    args.push_back(std::move(arg));
  }
  DumpOutput out(fd.get(), std::chrono::steady_clock::now() + transactionTimeLimitInEffect());
  const status_t status = dump(out, args);
  return out.status() != kOk ? out.status() : status;
}

}  // namespace

status_t LocalObject::sendTransaction(uint32_t code, const Parcel& data, Parcel* reply,
                                      uint32_t flags) {
  Parcel scratch;
  Parcel* out = reply != nullptr ? reply : &scratch;
  // A remote receiver always reads a fresh parcel; so does a local one.
  data.rewind();
  status_t status = kOk;
  if (code == kInterfaceQueryTransaction)
    out->writeString16(*descriptor_);
  else if (code == kDumpTransaction)
    status = answerDump(data, [this](DumpOutput& dump_out, const std::vector<String16>& args) {
      return onDump(dump_out, args);
    });
  else if (code == kDescribeTransaction)
    status = describe(out);
  else
    status = onTransaction(code, data, out, flags);
  if (status != kOk)
    out->setFailure(status);
  return status;
}

status_t LocalObject::onDump(DumpOutput& /*out*/, const std::vector<String16>& /*args*/) {
  return kUnknownTransaction;
}

// The code is the runtime's, as the interface query's is: an object without a definition
// answers it as unknown without its handlers seeing it.
status_t LocalObject::describe(Parcel* reply) const {
  const std::string_view definition = interfaceDefinition();
  if (definition.empty())
    return kUnknownTransaction;
  reply->writeString16(decodeUtf8(definition));
  return kOk;
}

ObjectAddress LocalObject::address() {
  return ObjectDirectory::instance().publish(this);
}

status_t ServiceObject::onTransaction(uint32_t code, const Parcel& data, Parcel* reply,
                                      uint32_t /*flags*/) {
  if (!data.readInterfaceTokenFor(descriptor().view()))
    return kBadParcel;
  const auto handler = handlers_.find(code);
  if (handler == handlers_.end())
    return kUnknownTransaction;
  return handler->second(data, reply);
}

status_t ServiceObject::onDump(DumpOutput& out, const std::vector<String16>& args) {
  if (!dump_)
    return kUnknownTransaction;
  return dump_(out, args);
}

}  // namespace quenda
