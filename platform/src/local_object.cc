// LocalObject and ServiceObject: how an object of this process answers a transaction. The
// interface query and the describe transaction are answered here for every object; a non-zero
// status from a handler replaces the reply with that failure, as a remote failure would.
#include "quenda/local_object.h"

#include "quenda/object_directory.h"

namespace quenda {

status_t LocalObject::sendTransaction(uint32_t code, const Parcel& data, Parcel* reply,
                                      uint32_t flags) {
  Parcel scratch;
  Parcel* out = reply != nullptr ? reply : &scratch;
  // A remote receiver always reads a fresh parcel; so does a local one.
  data.rewind();
  status_t status = kOk;
  if (code == kInterfaceQueryTransaction)
    out->writeString16(descriptor_);
  else if (code == kDescribeTransaction)
    status = describe(out);
  else
    status = onTransaction(code, data, out, flags);
  if (status != kOk)
    out->setFailure(status);
  return status;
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
  String16 token;
  if (data.readInterfaceToken(&token) != kOk || token != descriptor())
    return kBadParcel;
  const auto handler = handlers_.find(code);
  if (handler == handlers_.end())
    return kUnknownTransaction;
  return handler->second(data, reply);
}

}  // namespace quenda
