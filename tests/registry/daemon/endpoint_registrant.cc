// endpoint_registrant ENDPOINT NAME [MODE]: a command for the sandbox and second-user tests. It
// listens on ENDPOINT (a path or an abstract name), registers NAME for it with the registry
// named by QUENDA_REGISTRY, and prints the registry's answer on a line ("registered", or the
// refusal's status text). With MODE (octal), a path endpoint gets that mode and the
// registration is a described one that, when the registry answers that it cannot reach the
// endpoint, is sent again with a connection to the endpoint as proof (the line then begins
// "proven: ").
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
  if (registry == nullptr || (argc != 3 && argc != 4))
    return 2;
  const bool described = argc == 4;
  const std::string endpoint = argv[1];
  UniqueFd listener;
  if (listenOnEndpoint(endpoint, Blocking::kYes, &listener) != kOk) {
    std::printf("cannot listen on %s\n", endpoint.c_str());
    return 1;
  }
  // Without MODE a path endpoint is for every user to reach, the registry's check included.
  if (endpoint.front() == '/')
    ::chmod(endpoint.c_str(),
            described ? static_cast<mode_t>(std::strtoul(argv[3], nullptr, 8)) : 0666);
  test_support::RawClient client;
  if (test_support::RawClient::connect(registry, &client) != kOk) {
    std::printf("no registry\n");
    return 1;
  }
  const ObjectAddress address{endpoint, 1};
  status_t status = described ? test_support::addDescribedName(client, String16(argv[2]), address)
                              : test_support::addName(client, String16(argv[2]), address);
  const bool prove = described && status == kEndpointUnreachable;
  if (prove) {
    UniqueFd proof;
    status = connectToEndpoint(endpoint, &proof);
    if (status == kOk)
      status = test_support::addDescribedName(client, String16(argv[2]), address, proof.get());
  }
  std::printf("%s%s\n", prove ? "proven: " : "",
              status == kOk ? "registered" : statusToString(status));
  std::fflush(stdout);
  if (status != kOk)
    return 1;
  // The name lives as long as the registry connection; finders connect and go.
  while (true) {
    UniqueFd accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  }
}
