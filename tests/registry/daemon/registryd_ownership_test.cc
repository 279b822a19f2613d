// Who may replace a name: the user that registered it and root, nobody else. The other user
// is a forked child that drops to uid 65534, so these tests need root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/unique_fd.h"
#include "tests/registry/daemon/daemon_fixture.h"

namespace quenda::testing {
namespace {

constexpr uid_t kOtherUser = 65534;

// A client process running as kOtherUser. It connects, tries to add its name, reports the
// answer through a pipe, and keeps its connection (and so its names) until released.
class OtherUserClient {
 public:
  // Starts the child; the answer to its add is in addResult() once started.
  [[nodiscard]] bool start(const std::string& socket_path, const std::string& name) {
    int to_parent[2];
    int from_parent[2];
    if (::pipe2(to_parent, O_CLOEXEC) != 0 || ::pipe2(from_parent, O_CLOEXEC) != 0)
      return false;
    UniqueFd report_read(to_parent[0]), report_write(to_parent[1]);
    UniqueFd release_read(from_parent[0]), release_write(from_parent[1]);
    pid_ = ::fork();
    if (pid_ < 0)
      return false;
    if (pid_ == 0) {
      // Only the parent's end may keep the release pipe open, or the read below never ends.
      release_write.reset();
      report_read.reset();
      status_t answer = kPermissionDenied - 1000;  // "could not even ask"
      RawClient client;
      if (::setresgid(kOtherUser, kOtherUser, kOtherUser) == 0 &&
          ::setresuid(kOtherUser, kOtherUser, kOtherUser) == 0 &&
          RawClient::connect(socket_path, &client) == kOk) {
        answer = addName(client, String16(name.c_str()), fakeAddress(65));
      }
      (void)!::write(report_write.get(), &answer, sizeof(answer));
      char released;
      (void)!::read(release_read.get(), &released, 1);
      ::_exit(0);
    }
    report_write.reset();
    release_read.reset();
    release_ = std::move(release_write);
    return ::read(report_read.get(), &add_result_, sizeof(add_result_)) ==
           static_cast<ssize_t>(sizeof(add_result_));
  }

  status_t addResult() const { return add_result_; }

  // Lets the child close its connection and end.
  ~OtherUserClient() {
    release_.reset();
    if (pid_ > 0) {
      int ignored;
      ::waitpid(pid_, &ignored, 0);
    }
  }

 private:
  pid_t pid_ = -1;
  UniqueFd release_;
  status_t add_result_ = kOk;
};

class OwnershipTest : public RegistryDaemonTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0)
      GTEST_SKIP() << "needs root to run a second client as another user";
    RegistryDaemonTest::SetUp();
    // The other user must be able to reach the socket inside the private folder.
    ASSERT_EQ(::chmod(folder().c_str(), 0755), 0);
    startDaemon();
  }
};

TEST_F(OwnershipTest, AnotherUserCannotReplaceAName) {
  RawClient owner = connect();
  ASSERT_EQ(addName(owner, String16("owned"), fakeAddress(1)), kOk);

  OtherUserClient intruder;
  ASSERT_TRUE(intruder.start(socketPath(), "owned"));
  EXPECT_EQ(intruder.addResult(), kPermissionDenied);
  EXPECT_EQ(findName(owner, "owned"), fakeAddress(1));
}

TEST_F(OwnershipTest, AnotherUserRegistersItsOwnNamesAndRootMayReplaceThem) {
  OtherUserClient other;
  ASSERT_TRUE(other.start(socketPath(), "theirs"));
  ASSERT_EQ(other.addResult(), kOk);
  RawClient root = connect();
  EXPECT_EQ(findName(root, "theirs"), fakeAddress(65));

  EXPECT_EQ(addName(root, String16("theirs"), fakeAddress(2)), kOk);
  EXPECT_EQ(findName(root, "theirs"), fakeAddress(2));
}

}  // namespace
}  // namespace quenda::testing
