// The endpoint served by the serving stack: a Server on its own threads.
#include <utility>

#include "runtime/io/endpoint_serving.h"
#include "runtime/serving/server.h"

namespace quenda {
namespace {

class ServerServing final : public EndpointServing {
 public:
  explicit ServerServing(sp<Server> server) : server_(std::move(server)) {}
  bool stop(std::chrono::milliseconds grace) override { return server_->stop(grace); }

 private:
  const sp<Server> server_;
};

}  // namespace

status_t startEndpointServing(UniqueFd listener, sp<EndpointServing>* serving) {
  sp<Server> server;
  if (const status_t status = Server::start(std::move(listener), {}, &server); status != kOk)
    return status;
  *serving = sp<ServerServing>::make(std::move(server));
  return kOk;
}

}  // namespace quenda
