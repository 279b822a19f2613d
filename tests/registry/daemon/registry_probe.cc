// registry_probe OUT: a command for the quenda-session tests. It reaches the registry named by
// QUENDA_REGISTRY, lists it, and writes "registry=PATH pid=PID names=N" to the file OUT (PID
// is the daemon's, as the kernel reports the socket's peer). Exits 0 when the registry
// answered, 1 when not.
#include <cstdio>
#include <cstdlib>

#include "runtime/io/unix_socket.h"
#include "tests/registry/daemon/raw_client.h"

int main(int argc, char** argv) {
  using namespace quenda;
  const char* path = std::getenv("QUENDA_REGISTRY");
  if (path == nullptr || argc != 2)
    return 1;
  test_support::RawClient client;
  if (test_support::RawClient::connect(path, &client) != kOk)
    return 1;
  CallerIdentity daemon;
  if (peerCredentials(client.fd(), &daemon) != kOk)
    return 1;
  status_t status = kOk;
  const std::vector<std::string> names = test_support::listNames(client, &status);
  if (status != kOk)
    return 1;
  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr)
    return 1;
  std::fprintf(out, "registry=%s pid=%d names=%zu\n", path, static_cast<int>(daemon.pid),
               names.size());
  return std::fclose(out) == 0 ? 0 : 1;
}
