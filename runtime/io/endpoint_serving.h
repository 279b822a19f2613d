// The seam between the calling room and the serving room: how a process starts serving its
// endpoint. It lies below both, so that neither includes the other: calling/ asks for serving
// through it, and serving/ answers it (serving/endpoint_serving_server.cc). A program that
// serves links that answer (`quenda_runtime`); one that only ever calls others, like mardle,
// links calling/'s stand-in (`quenda_client`), so that none of the serving code is in its image.
#pragma once

#include <chrono>

#include "base/unique_fd.h"
#include "quenda/ref_base.h"
#include "quenda/status.h"

namespace quenda {

// What serves one listening socket, until stopped.
class EndpointServing : public RefBase {
 public:
  // Ends serving for good; true when every serving thread ended within grace.
  virtual bool stop(std::chrono::milliseconds grace) = 0;
};

// Serves listener (a listening stream socket) from now on, with this process's objects.
// kInvalidOperation in a program built never to serve.
[[nodiscard]] status_t startEndpointServing(UniqueFd listener, sp<EndpointServing>* serving);

}  // namespace quenda
