// Endpoint proofs: only a live connection to the very listener bound at the claimed path
// proves who listens there; every other descriptor a registrant could hand over proves
// nothing.
#include "runtime/io/endpoint_proof.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "base/temp_directory.h"
#include "runtime/io/unix_socket.h"

namespace quenda {
namespace {

// Sets up two listeners in a fresh folder: the one whose path is claimed, and another whose
// connections are live but lead elsewhere.
class EndpointProofTest : public ::testing::Test {
 public:  // the table's makers reach the sockets
  void SetUp() override {
    ASSERT_EQ(TempDirectory::create("quenda-proof-test", &folder_), 0);
    endpoint_ = folder_.file("service.sock");
    other_ = folder_.file("other.sock");
    ASSERT_EQ(listenOnEndpoint(endpoint_, Blocking::kNo, &listener_), kOk);
    ASSERT_EQ(listenOnEndpoint(other_, Blocking::kNo, &other_listener_), kOk);
  }

  TempDirectory folder_;
  std::string endpoint_;
  std::string other_;
  UniqueFd listener_;
  UniqueFd other_listener_;
  // Holds the far end of the socket-pair case, so the end handed over as proof stays connected
  // while it is judged.
  UniqueFd pair_end_;
};

TEST_F(EndpointProofTest, OnlyALiveConnectionToTheClaimedListenerProvesIt) {
  const struct {
    const char* name;
    std::function<UniqueFd(EndpointProofTest&)> make;
    bool claim_other_text;  // claims the endpoint with a trailing slash
    status_t expected;
  } cases[] = {
      {"a connection to the endpoint",
       [](EndpointProofTest& t) {
         UniqueFd fd;
         EXPECT_EQ(connectToEndpoint(t.endpoint_, &fd), kOk);
         return fd;
       },
       false, kOk},
      {"the same, claimed as other text for the path",
       [](EndpointProofTest& t) {
         UniqueFd fd;
         EXPECT_EQ(connectToEndpoint(t.endpoint_, &fd), kOk);
         return fd;
       },
       true, kPermissionDenied},
      {"a connection to another socket",
       [](EndpointProofTest& t) {
         UniqueFd fd;
         EXPECT_EQ(connectToEndpoint(t.other_, &fd), kOk);
         return fd;
       },
       false, kPermissionDenied},
      {"a socket pair",
       [](EndpointProofTest& t) {
         int fds[2];
         EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
         // Keeping the other end open means this case is refused because it is an unrelated
         // socket, not because it hung up.
         t.pair_end_.reset(fds[1]);
         return UniqueFd(fds[0]);
       },
       false, kPermissionDenied},
      {"the listener itself",
       [](EndpointProofTest& t) { return UniqueFd(::dup(t.listener_.get())); }, false,
       kPermissionDenied},
      {"a pipe",
       [](EndpointProofTest&) {
         int fds[2];
         EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
         ::close(fds[1]);
         return UniqueFd(fds[0]);
       },
       false, kPermissionDenied},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // Each proof is made fresh per case and closed at the end of its iteration.
    const UniqueFd proof = test.make(*this);
    ASSERT_TRUE(proof.valid());
    CallerIdentity listener;
    // The code prepends a slash, naming the same file as different text, and the proof is judged
    // against the text claimed.
    const std::string claimed = test.claim_other_text ? "/" + endpoint_ : endpoint_;
    EXPECT_EQ(readEndpointProof(proof.get(), claimed, &listener), test.expected);
    // The identity is checked only on success, and it must be this process, which made the
    // listener.
    if (test.expected == kOk) {
      EXPECT_EQ(listener.uid, ::geteuid());
      EXPECT_EQ(listener.pid, ::getpid());
    }
  }
}

// A listener that went after the connection was made is no longer there to vouch for.
TEST_F(EndpointProofTest, AConnectionWhoseListenerWentIsDead) {
  UniqueFd proof;
  ASSERT_EQ(connectToEndpoint(endpoint_, &proof), kOk);
  // Closing the only listener after the connection was made yields kDeadObject, not
  // kPermissionDenied, so a gone listener is told apart from a wrong one.
  listener_.reset();
  CallerIdentity listener;
  EXPECT_EQ(readEndpointProof(proof.get(), endpoint_, &listener), kDeadObject);
}

}  // namespace
}  // namespace quenda
