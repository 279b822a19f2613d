// bare_call_client: the call `mardle call demo 1 i32 7` makes, frame for frame (the registry's
// descriptor query, the lookup of "demo", a connection to its process, the object's
// descriptor query, the transaction), written by plain blocking reads and writes with none of
// the runtime's connection machinery: no pool, no polls, no deadlines. Timed beside mardle,
// it separates what the exchange itself costs (processes woken, connections accepted) from
// what the tool and the runtime add. With --no-queries it skips both descriptor queries (and
// writes the echo service's descriptor it knows), to show what two fewer round trips would
// save. Prints the result line as mardle does; exits 1 on any failure, 2 for a bad command
// line. Benchmark use only: it trusts its peers.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "base/wire_format.h"
#include "bench/blocking_wire.h"
#include "quenda/parcel.h"
#include "quenda/service_manager.h"
#include "runtime/io/unix_socket.h"

namespace quenda::bench {
namespace {

// The descriptor the object at handle reports.
bool queryDescriptor(int fd, uint32_t handle, String16* descriptor) {
  Parcel reply;
  return transact(fd, handle, kInterfaceQueryTransaction, Parcel(), &reply) &&
         reply.readString16(descriptor) == kOk;
}

bool run(bool with_queries) {
  const char* registry_path = ::getenv("QUENDA_REGISTRY");
  UniqueFd registry;
  if (registry_path == nullptr || connectToEndpoint(registry_path, &registry) != kOk)
    return false;
  String16 registry_descriptor;
  if (with_queries && !queryDescriptor(registry.get(), wire::kRegistryHandle, &registry_descriptor))
    return false;

  ObjectAddress address;
  if (!findObject(registry.get(), "demo", &address))
    return false;

  UniqueFd service;
  String16 descriptor("quenda.demo.IEcho");
  if (connectToEndpoint(address.endpoint, &service) != kOk ||
      (with_queries && !queryDescriptor(service.get(), address.handle, &descriptor))) {
    return false;
  }
  Parcel data;
  data.writeInterfaceToken(descriptor);
  data.writeInt32(7);
  Parcel reply;
  int32_t value = 0;
  if (!transact(service.get(), address.handle, 1, data, &reply) || reply.readInt32(&value) != kOk) {
    return false;
  }
  std::printf("Result: Parcel(i32 %d)\n", value);
  return true;
}

}  // namespace
}  // namespace quenda::bench

int main(int argc, char** argv) {
  const bool with_queries = argc == 1;
  if (argc > 2 || (argc == 2 && std::string_view(argv[1]) != "--no-queries")) {
    std::fputs("usage: bare_call_client [--no-queries]\n", stderr);
    return 2;
  }
  return quenda::bench::run(with_queries) ? 0 : 1;
}
