// The stand-in for a program that only calls: it has no serving code, so its endpoint is
// never served, and an object it hands out is seen by others as a dead object.
#include "runtime/io/endpoint_serving.h"

namespace quenda {

status_t startEndpointServing(UniqueFd /*listener*/, sp<EndpointServing>* /*serving*/) {
  return kInvalidOperation;
}

}  // namespace quenda
