// The echo service: answers every transaction code by sending back the entries it received
// after the interface token, byte for byte, with the descriptors they index. Its one state is
// the count of calls served, which its dump shows; safe on any thread. Its dispatch is its
// own, since no definition can list every code; echo.qi only names one call of it, for
// describe and calls by name.
#pragma once

#include <string_view>
#include <vector>

#include "quenda/local_object.h"
#include "services/served_calls.h"

namespace quenda::demo {

inline constexpr char kEchoDescriptor[] = "quenda.demo.IEcho";

class EchoObject : public LocalObject {
 public:
  EchoObject();

 protected:
  // kBadParcel unless data opens with this object's descriptor.
  [[nodiscard]] status_t onTransaction(uint32_t code, const Parcel& data, Parcel* reply,
                                       uint32_t flags) override;
  [[nodiscard]] status_t onDump(DumpOutput& out, const std::vector<String16>& args) override;
  std::string_view interfaceDefinition() const override;

 private:
  ServedCalls calls_;
};

}  // namespace quenda::demo
