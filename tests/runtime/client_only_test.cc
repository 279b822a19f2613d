// A program built only to call (linked with quenda_client, as mardle is): it cannot serve, and
// an endpoint it names for its objects has nobody listening, so others see a dead object
// rather than reaching some other process.
#include <gtest/gtest.h>

#include <string>

#include "base/unique_fd.h"
#include "quenda/serve.h"
#include "runtime/calling/socket_transport.h"
#include "runtime/io/unix_socket.h"

namespace quenda {
namespace {

TEST(ClientOnlyTest, ServingIsRefusedAndTheEndpointStaysUnserved) {
  SocketTransport& transport = SocketTransport::install();
  EXPECT_EQ(startServing(), kInvalidOperation);
  const std::string endpoint = transport.processEndpoint();
  ASSERT_EQ(endpoint.rfind("@quenda.", 0), 0u) << endpoint;
  // Asked again, the same name: a second handed-out object must not get another endpoint.
  EXPECT_EQ(transport.processEndpoint(), endpoint);
  UniqueFd connection;
  EXPECT_NE(connectToEndpoint(endpoint, &connection), kOk);
  EXPECT_TRUE(transport.stopServing(std::chrono::milliseconds(0)));
}

}  // namespace
}  // namespace quenda
