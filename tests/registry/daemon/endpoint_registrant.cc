// endpoint_registrant ENDPOINT NAME: a command for the sandbox test. It listens on ENDPOINT (a
// path or an abstract name), registers NAME for it with the registry named by QUENDA_REGISTRY,
// and prints the registry's answer on a line ("registered", or the refusal's status text).
// Once registered it holds the name until SIGTERM, taking and dropping every connection; it
// exits 1 when the registration was refused or no registry answered.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/io/unix_socket.h"
#include "tests/registry/daemon/raw_client.h"

int main(int argc, char** argv) {
  using namespace quenda;
  const char* registry = std::getenv("QUENDA_REGISTRY");
  if (registry == nullptr || argc != 3)
    return 2;
  const std::string endpoint = argv[1];
  UniqueFd listener;
  if (listenOnEndpoint(endpoint, Blocking::kYes, &listener) != kOk) {
    std::printf("cannot listen on %s\n", endpoint.c_str());
    return 1;
  }
  // A path endpoint is for every user to reach, the registry's check included.
  if (endpoint.front() == '/')
    ::chmod(endpoint.c_str(), 0666);
  test_support::RawClient client;
  if (test_support::RawClient::connect(registry, &client) != kOk) {
    std::printf("no registry\n");
    return 1;
  }
  const status_t status = test_support::addName(client, String16(argv[2]), {endpoint, 1});
  std::printf("%s\n", status == kOk ? "registered" : statusToString(status));
  std::fflush(stdout);
  if (status != kOk)
    return 1;
  // The name lives as long as the registry connection; finders connect and go.
  while (true) {
    UniqueFd accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  }
}
