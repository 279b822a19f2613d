// The echo service: any code, the same bytes back.
#include "services/echo_service.h"

#include <memory>

#include "echo.h"

namespace quenda::demo {

namespace {

static_assert(std::string_view(EchoInterface::kDescriptor) == kEchoDescriptor);

// quenda-demo --many makes thousands of echo objects: they share one copy of the descriptor.
const std::shared_ptr<const String16>& echoDescriptor() {
  static const std::shared_ptr<const String16> kShared =
      std::make_shared<const String16>(kEchoDescriptor);
  return kShared;
}

}  // namespace

EchoObject::EchoObject() : LocalObject(echoDescriptor()) {}

status_t EchoObject::onTransaction(uint32_t /*code*/, const Parcel& data, Parcel* reply,
                                   uint32_t /*flags*/) {
  calls_.count();
  if (!data.readInterfaceTokenFor(descriptor().view()))
    return kBadParcel;
  reply->setData(data.data().subspan(data.readPosition()));
  // The entries keep their indices, so the reply carries all the descriptors: shared, not
  // duplicated, so that the runtime sends on the ones it received.
  reply->shareFileDescriptors(data);
  return kOk;
}

status_t EchoObject::onDump(DumpOutput& out, const std::vector<String16>& /*args*/) {
  out.write(calls_.line());
  return kOk;
}

std::string_view EchoObject::interfaceDefinition() const {
  return EchoInterface::kDefinition;
}

}  // namespace quenda::demo
