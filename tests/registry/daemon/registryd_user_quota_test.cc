// Per-user quotas of the daemon against a second, real user: one user at its quota of
// connections, names or pending reply bytes is refused, and another user is served as if
// nothing happened. The second user's side runs in a child process that has taken that user's
// uid; these tests need root to create and become that user, and skip without it.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/unique_fd.h"
#include "quenda/service_manager.h"
#include "registry/daemon/daemon_options.h"
#include "tests/registry/daemon/daemon_fixture.h"

namespace quenda::test_support {
namespace {

constexpr char kSecondUser[] = "quenda-quota-test";

// The second user's uid and gid, creating the user when it does not exist yet; empty why
// when it can be used.
bool secondUser(uid_t* uid, gid_t* gid, std::string* why) {
  if (::geteuid() != 0) {
    *why = "needs root, to create and become a second user";
    return false;
  }
  if (::getpwnam(kSecondUser) == nullptr) {
    const std::string command = std::string("useradd --system --no-create-home --shell ") +
                                "/usr/sbin/nologin " + kSecondUser + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0 && ::getpwnam(kSecondUser) == nullptr) {
      *why = "useradd could not create the user " + std::string(kSecondUser);
      return false;
    }
  }
  const passwd* entry = ::getpwnam(kSecondUser);
  if (entry == nullptr) {
    *why = "no user " + std::string(kSecondUser);
    return false;
  }
  *uid = entry->pw_uid;
  *gid = entry->pw_gid;
  return true;
}

// A child process running as the second user; it and the test take turns through two
// pipes, one byte a step.
class SecondUserProcess {
 public:
  // Runs body in the child; its result is the child's exit status (0: every check held).
  SecondUserProcess(uid_t uid, gid_t gid, const std::function<int(SecondUserProcess&)>& body) {
    int to_child[2];
    int to_parent[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(to_parent, O_CLOEXEC) != 0)
      return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(to_child[1]);
      ::close(to_parent[0]);
      read_ = to_child[0];
      write_ = to_parent[1];
      if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
        ::_exit(100);
      ::_exit(body(*this));
    }
    ::close(to_child[0]);
    ::close(to_parent[1]);
    read_ = to_parent[0];
    write_ = to_child[1];
  }
  ~SecondUserProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait();
    }
    ::close(read_);
    ::close(write_);
  }

  // One step each way: tell the other side, or wait for it. False when it is gone.
  bool signal() { return ::write(write_, "s", 1) == 1; }
  bool await() {
    char byte;
    return ::read(read_, &byte, 1) == 1;
  }
  // The descriptor the other side's steps arrive on, to poll.
  int readFd() const { return read_; }
  // The child's exit status, or -1.
  int wait() {
    int status = 0;
    if (pid_ <= 0 || ::waitpid(pid_, &status, 0) != pid_)
      return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int read_ = -1;
  int write_ = -1;
};

class UserQuotaTest : public RegistryDaemonTest {
 protected:
  void SetUp() override {
    RegistryDaemonTest::SetUp();
    std::string why;
    if (!secondUser(&uid_, &gid_, &why))
      GTEST_SKIP() << "skipped: " << why;
    // The second user must be able to reach the socket inside the test's folder.
    ASSERT_EQ(::chmod(folder().c_str(), 0755), 0);
  }

  // In the second user's process: a connection to the daemon, or none.
  bool connectAs(RawClient* client) { return RawClient::connect(socketPath(), client) == kOk; }

  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

// One user holding its quota of connections locks nobody else out: its next connection is
// closed at once, another user's is served.
TEST_F(UserQuotaTest, AUserAtItsConnectionQuotaIsRefusedAndOthersAreServed) {
  startDaemon({"--max-user-connections", "3"});
  std::vector<RawClient> mine;
  for (int i = 0; i < 3; ++i) {
    mine.push_back(connect());
    ASSERT_EQ(addName(mine.back(), "root." + std::to_string(i)), kOk);
  }
  RawClient fourth = connect();
  EXPECT_TRUE(fourth.closedByPeer());

  SecondUserProcess other(uid_, gid_, [this](SecondUserProcess&) {
    std::vector<RawClient> theirs(3);
    for (RawClient& client : theirs) {
      if (!connectAs(&client) || addName(client, "other." + std::to_string(client.fd())) != kOk)
        return 1;
    }
    RawClient past;
    if (!connectAs(&past) || !past.closedByPeer())
      return 2;
    return 0;
  });
  EXPECT_EQ(other.wait(), 0);
  status_t status = kNoMemory;
  EXPECT_EQ(listNames(mine.front(), &status).size(), 3u);
  EXPECT_EQ(status, kOk);
}

// Names are charged to the user: at N it registers, at N+1 it gets the no-memory status, and
// the other user registers its own N all the same.
TEST_F(UserQuotaTest, AUserAtItsNameQuotaGetsNoMemoryAndOthersRegister) {
  startDaemon({"--max-user-names", "2"});
  RawClient mine = connect();
  ASSERT_EQ(addName(mine, "root.1"), kOk);
  ASSERT_EQ(addName(mine, "root.2"), kOk);
  EXPECT_EQ(addName(mine, "root.3"), kNoMemory);

  SecondUserProcess other(uid_, gid_, [this](SecondUserProcess& self) {
    RawClient first;
    RawClient second;
    if (!connectAs(&first) || !connectAs(&second))
      return 1;
    if (addName(first, "other.1") != kOk || addName(second, "other.2") != kOk)
      return 2;
    if (addName(second, "other.3") != kNoMemory)
      return 3;
    return self.signal() && self.await() ? 0 : 4;
  });
  ASSERT_TRUE(other.await());
  EXPECT_EQ(listNames(mine).size(), 4u);
  ASSERT_TRUE(other.signal());
  EXPECT_EQ(other.wait(), 0);
}

// Reply bytes its clients have not read are charged to the user, whether they still wait in
// the daemon or the kernel already holds them: the second user's clients that never read
// their long list replies bring it to its quota, after which its requests get the no-memory
// status; root's requests are answered in full meanwhile, and once the second user's clients
// go, it is served again.
TEST_F(UserQuotaTest, AUserAtItsOutputQuotaGetsNoMemoryAndOthersAreServed) {
  startDaemon({"--max-user-output-bytes", std::to_string(kMinOutputBytes)});
  RawClient mine = connect();
  // About 2,000 names of 200 characters: each list page is about 256 KiB.
  for (int i = 0; i < 2000; ++i)
    ASSERT_EQ(addName(mine, std::string(200, 'n') + std::to_string(10000 + i)), kOk);

  SecondUserProcess other(uid_, gid_, [this](SecondUserProcess& self) {
    RawClient probe;
    if (!connectAs(&probe))
      return 1;
    // More clients than the quota has room for pages; the probe asks once they were answered,
    // so that its own last page, which it has read, is not what fills the quota.
    std::vector<RawClient> stuck(8);
    for (RawClient& client : stuck) {
      if (!connectAs(&client) || client.sendBytes(transactionFrame(kListServiceNamesTransaction,
                                                                   listRequest().data())) != kOk) {
        return 2;
      }
      usleep(50'000);  // for the daemon to answer
    }
    Parcel refused;
    status_t status = probe.transact(kListServiceNamesTransaction, listRequest(), &refused);
    if (status != kNoMemory)
      return 3;
    if (!self.signal() || !self.await())
      return 4;
    stuck.clear();
    for (int tries = 0; tries < 100 && status != kOk; ++tries) {
      usleep(20'000);
      Parcel reply;
      status = probe.transact(kListServiceNamesTransaction, listRequest(), &reply);
    }
    return status == kOk ? 0 : 5;
  });
  ASSERT_TRUE(other.await()) << "the second user never reached its quota";
  Parcel reply;
  EXPECT_EQ(mine.transact(kListServiceNamesTransaction, listRequest(), &reply), kOk);
  status_t status = kNoMemory;
  EXPECT_EQ(listNames(mine, &status).size(), 2000u);
  EXPECT_EQ(status, kOk);
  ASSERT_TRUE(other.signal());
  EXPECT_EQ(other.wait(), 0);
}

// One user flooding the daemon with list requests on many connections does not starve
// another: the daemon answers one request per user in turn, so the other user's finds wait
// for at most one of the flooder's requests. (Before, a find took seconds in this setting; the
// bound is far above what a find costs, so that a loaded machine cannot fail it.)
TEST_F(UserQuotaTest, AFloodingUserDoesNotStarveAnotherUsersFinds) {
  startDaemon();
  RawClient mine = connect();
  for (int i = 0; i < 2000; ++i)
    ASSERT_EQ(addName(mine, std::string(100, 'f') + std::to_string(10000 + i)), kOk);

  SecondUserProcess flooder(uid_, gid_, [this](SecondUserProcess& self) {
    std::vector<RawClient> connections(30);
    for (RawClient& connection : connections) {
      if (!connectAs(&connection))
        return 1;
    }
    const std::vector<uint8_t> request =
        transactionFrame(kListServiceNamesTransaction, listRequest().data());
    const int stop_fd = self.readFd();
    for (bool told = false;; told = true) {
      for (RawClient& connection : connections) {
        if (connection.sendBytes(request) != kOk)
          return 2;
      }
      if (!told && !self.signal())
        return 3;
      for (RawClient& connection : connections) {
        status_t status = kOk;
        Parcel reply;
        if (connection.readReply(&status, &reply) != kOk)
          return 4;
      }
      pollfd stop{stop_fd, POLLIN, 0};
      if (::poll(&stop, 1, 0) > 0)
        return 0;
    }
  });
  ASSERT_TRUE(flooder.await()) << "the flooder did not start";
  std::vector<double> milliseconds;
  for (int i = 0; i < 50; ++i) {
    const auto start = std::chrono::steady_clock::now();
    status_t status = kNoMemory;
    findName(mine, std::string(100, 'f') + "10007", &status);
    milliseconds.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
    EXPECT_EQ(status, kOk);
  }
  ASSERT_TRUE(flooder.signal());
  EXPECT_EQ(flooder.wait(), 0);
  std::sort(milliseconds.begin(), milliseconds.end());
  const double median = milliseconds[milliseconds.size() / 2];
  std::printf("find while another user floods: median %.2f ms, max %.2f ms\n", median,
              milliseconds.back());
  EXPECT_LT(median, 500.0);
}

// Finds of root's on fresh connections while another user floods: every connection is
// accepted and every find answered. (How fast is the benchmark's matter: the bound below only
// catches a loop kept from serving anyone, which once made finds time out.)
double medianFindOnFreshConnections(const std::string& socket_path, const std::string& name) {
  std::vector<double> milliseconds;
  for (int i = 0; i < 20; ++i) {
    const auto start = std::chrono::steady_clock::now();
    RawClient client;
    EXPECT_EQ(RawClient::connect(socket_path, &client), kOk);
    status_t status = kNoMemory;
    findName(client, name, &status);
    EXPECT_EQ(status, kOk);
    milliseconds.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(milliseconds.begin(), milliseconds.end());
  return milliseconds[milliseconds.size() / 2];
}

// Two floods of the described listing by another user: holding many connections with
// fifteen requests queued on each and never reading a reply, and connecting, asking and
// hanging up in a loop (which once filled the accept queue for everyone).
TEST_F(UserQuotaTest, ListingFloodsOfAnotherUserNeitherLockOutNorStarveFinds) {
  startDaemon();
  RawClient mine = connect();
  for (int i = 0; i < 2000; ++i)
    ASSERT_EQ(addName(mine, std::string(100, 'f') + std::to_string(10000 + i)), kOk);
  std::vector<uint8_t> requests;
  for (int i = 0; i < 15; ++i) {
    const std::vector<uint8_t> one =
        transactionFrame(kListServicesTransaction, listRequest().data());
    requests.insert(requests.end(), one.begin(), one.end());
  }
  for (const bool hold : {true, false}) {
    SecondUserProcess flooder(uid_, gid_, [&](SecondUserProcess& self) {
      std::vector<RawClient> held;
      for (bool told = false;; told = true) {
        for (int i = 0; i < 50; ++i) {
          RawClient connection;
          // Past its share the daemon closes the connection: the flood goes on all the same.
          if (!connectAs(&connection) || connection.sendBytes(requests) != kOk)
            continue;
          if (hold && held.size() < 2000)
            held.push_back(std::move(connection));
        }
        if (!told && !self.signal())
          return 3;
        pollfd stop{self.readFd(), POLLIN, 0};
        if (::poll(&stop, 1, 0) > 0)
          return 0;
      }
    });
    ASSERT_TRUE(flooder.await()) << "the flooder did not start";
    const double median =
        medianFindOnFreshConnections(socketPath(), std::string(100, 'f') + "10007");
    ASSERT_TRUE(flooder.signal());
    EXPECT_EQ(flooder.wait(), 0);
    std::printf("find on a fresh connection while another user %s: median %.2f ms\n",
                hold ? "holds queued lists" : "churns connections", median);
    EXPECT_LT(median, 5000.0) << (hold ? "holding" : "churning");
    // Nothing of root's was lost meanwhile.
    EXPECT_EQ(listNames(mine).size(), 2000u);
  }
}

// The connect-ask-hang-up flood, frozen in the listener's queue: while the daemon is stopped,
// the other user connects without waiting, sends fifteen list requests and hangs up until the
// queue is full. The queue holds 64 (and the one the kernel lets past), so whoever connects
// next waits behind few, and once the daemon runs again root's find on a fresh connection is
// answered. (That
// nothing of what those clients sent is read is the serving stack's test.)
TEST_F(UserQuotaTest, ClientsThatHungUpFillOnlyAShortQueue) {
  startDaemon();
  RawClient mine = connect();
  for (int i = 0; i < 500; ++i)
    ASSERT_EQ(addName(mine, std::string(100, 'f') + std::to_string(10000 + i)), kOk);
  std::vector<uint8_t> requests;
  for (int i = 0; i < 15; ++i) {
    const std::vector<uint8_t> one =
        transactionFrame(kListServicesTransaction, listRequest().data());
    requests.insert(requests.end(), one.begin(), one.end());
  }
  ASSERT_EQ(::kill(daemonPid(), SIGSTOP), 0);
  const std::string path = socketPath();
  SecondUserProcess flooder(uid_, gid_, [&](SecondUserProcess&) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    int queued = 0;
    for (; queued < 5000; ++queued) {
      UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
      if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
        break;  // the queue is full
      if (::send(socket.get(), requests.data(), requests.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(requests.size()))
        return 255;
    }
    return std::min(queued, 254);
  });
  const int queued = flooder.wait();
  ASSERT_EQ(::kill(daemonPid(), SIGCONT), 0);
  ASSERT_GT(queued, 0) << "the other user could not connect at all";
  EXPECT_LT(queued, 100) << "the listener's queue holds more than 64";

  RawClient fresh;
  ASSERT_EQ(RawClient::connect(socketPath(), &fresh), kOk);
  status_t status = kNoMemory;
  findName(fresh, std::string(100, 'f') + "10007", &status);
  EXPECT_EQ(status, kOk);
  EXPECT_EQ(listNames(mine).size(), 500u);
}

}  // namespace
}  // namespace quenda::test_support
