// The echo service: any code, the same bytes back.
#include "services/echo_service.h"

namespace quenda::demo {

EchoObject::EchoObject() : LocalObject(String16(kEchoDescriptor)) {}

status_t EchoObject::onTransaction(uint32_t /*code*/, const Parcel& data, Parcel* reply,
                                   uint32_t /*flags*/) {
  calls_.count();
  String16 token;
  if (data.readInterfaceToken(&token) != kOk || token != descriptor())
    return kBadParcel;
  reply->setData(data.data().subspan(data.readPosition()));
  // The entries keep their indices, so the reply carries duplicates of all the descriptors.
  if (data.hasFileDescriptors())
    reply->setFileDescriptors(Parcel(data).takeFileDescriptors());
  return kOk;
}

status_t EchoObject::onDump(DumpOutput& out, const std::vector<String16>& /*args*/) {
  out.write(calls_.line());
  return kOk;
}

}  // namespace quenda::demo
