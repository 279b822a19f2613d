// Following the calls one service serves, for mardle monitor: the trace session names the
// service's object, whose calls alone its process records; a process written before sessions
// named an object reports the calls of all its objects, of which this keeps the service's own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "idl/interface_definition.h"
#include "quenda/call_trace.h"
#include "quenda/ibinder.h"
#include "quenda/ref_base.h"
#include "quenda/service_manager.h"
#include "quenda/status.h"
#include "quenda/string16.h"

namespace mardle {

class CallTracer {
 public:
  // Looks name up and opens a trace session on its process. kOk with *tracer set; kOk with
  // *tracer left empty when the name is not registered; else the failure (kPermissionDenied
  // for a service of another user, kUnknownTransaction from a process that traces nothing).
  // The service's definition is asked for once; a service without one has no method names.
  [[nodiscard]] static quenda::status_t open(quenda::IServiceManager& registry,
                                             const quenda::String16& name, bool payload,
                                             std::optional<CallTracer>* tracer);

  // The service's calls since the last batch, waiting while there are none for at most half
  // the transaction limit (and the process's own bound), and after a batch that was not full
  // a moment first, and the count of its calls dropped meanwhile (from a process written
  // before sessions named an object, of any of its objects: it cannot tell).
  [[nodiscard]] quenda::status_t next(std::vector<quenda::TracedCall>* calls, uint64_t* dropped);

  const quenda::String16& name() const { return name_; }
  // The name of the method with code ("describe" and the like for the codes every object
  // answers), or "" when the service does not describe it.
  std::string methodName(uint32_t code) const;
  // The service's definition and its method with code, or null.
  const quenda::idl::InterfaceDefinition* definition() const {
    return definition_ ? &*definition_ : nullptr;
  }
  const quenda::idl::Method* method(uint32_t code) const {
    return definition_ ? definition_->findMethod(code) : nullptr;
  }

 private:
  CallTracer(quenda::String16 name, quenda::sp<quenda::IBinder> object, bool payload);
  quenda::status_t request(quenda::TraceBatch* batch);

  quenda::String16 name_;
  quenda::sp<quenda::IBinder> object_;
  uint32_t handle_ = 0;
  bool payload_ = false;
  uint64_t session_ = 0;
  bool gather_ = false;  // whether the next request waits for calls to gather first
  std::optional<quenda::idl::InterfaceDefinition> definition_;
};

}  // namespace mardle
