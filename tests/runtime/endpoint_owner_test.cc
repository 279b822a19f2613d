// The library's side of endpoint ownership: a client that was told by the registry who owns
// an endpoint talks to it only when the listener is that user, and for a path endpoint does
// not even connect to a socket file that is not that user's.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "base/temp_directory.h"
#include "quenda/local_object.h"
#include "quenda/object_directory.h"
#include "quenda/service_manager.h"
#include "runtime/calling/connection_pool.h"
#include "runtime/calling/remote_object.h"
#include "runtime/calling/socket_transport.h"
#include "runtime/io/unix_socket.h"

namespace quenda::test_support {
namespace {

constexpr uid_t kSomeoneElse = 65534;

// Takes one pending connection; false when nobody connected.
bool acceptOne(int listener, UniqueFd* accepted) {
  UniqueFd fd(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  if (!fd.valid())
    return false;
  *accepted = std::move(fd);
  return true;
}

// Whether the peer of accepted sent nothing before it hung up.
bool hungUpWithoutSending(int accepted) {
  char byte;
  for (int tries = 0; tries < 1000; ++tries) {
    const ssize_t got = ::recv(accepted, &byte, 1, 0);
    if (got == 0)
      return true;
    if (got > 0)
      return false;
    ::usleep(1000);
  }
  return false;
}

class EndpointOwnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SocketTransport::install();
    ASSERT_EQ(TempDirectory::create("quenda-owner-test", &folder_), 0);
  }
  TempDirectory folder_;
};

TEST_F(EndpointOwnerTest, ConnectsOnlyToAListenerOfTheOwner) {
  const std::string endpoint = "@quenda.owner-test." + std::to_string(::getpid());
  UniqueFd listener;
  ASSERT_EQ(listenOnEndpoint(endpoint, Blocking::kNo, &listener), kOk);

  UniqueFd connection;
  CallerIdentity who;
  ASSERT_EQ(connectToOwnedEndpoint(endpoint, ::geteuid(), std::nullopt, &connection, &who), kOk);
  EXPECT_EQ(who.uid, ::geteuid());
  EXPECT_EQ(who.pid, ::getpid());
  EXPECT_EQ(connectToOwnedEndpoint(endpoint, kSomeoneElse, std::nullopt, &connection, &who),
            kPermissionDenied);
}

TEST_F(EndpointOwnerTest, APathIsJudgedByItsFileBeforeAnyConnection) {
  const std::string path = folder_.file("socket");
  UniqueFd listener;
  ASSERT_EQ(listenOnEndpoint(path, Blocking::kNo, &listener), kOk);
  ASSERT_EQ(::symlink(path.c_str(), folder_.file("link").c_str()), 0);

  UniqueFd connection;
  CallerIdentity who;
  EXPECT_EQ(connectToOwnedEndpoint(path, kSomeoneElse, std::nullopt, &connection, &who),
            kPermissionDenied);
  EXPECT_EQ(
      connectToOwnedEndpoint(folder_.file("link"), ::geteuid(), std::nullopt, &connection, &who),
      kPermissionDenied);
  EXPECT_EQ(connectToOwnedEndpoint("/etc/passwd", 0, std::nullopt, &connection, &who),
            kPermissionDenied);
  UniqueFd accepted;
  EXPECT_FALSE(acceptOne(listener.get(), &accepted)) << "a refused path was connected to";

  // The owner's own socket file, reached through the file that was checked.
  ASSERT_EQ(connectToOwnedEndpoint(path, ::geteuid(), std::nullopt, &connection, &who), kOk);
  EXPECT_TRUE(acceptOne(listener.get(), &accepted));
}

TEST_F(EndpointOwnerTest, AnObjectVouchedForAnotherUserIsNeverTalkedTo) {
  const std::string endpoint = "@quenda.owner-test.object." + std::to_string(::getpid());
  UniqueFd listener;
  ASSERT_EQ(listenOnEndpoint(endpoint, Blocking::kNo, &listener), kOk);
  ConnectionPool pool;

  EXPECT_EQ(connectToObject({endpoint, 1}, pool, kSomeoneElse), nullptr);
  EXPECT_EQ(ObjectDirectory::instance().resolve({endpoint, 1}, kSomeoneElse), nullptr);
  // The connections it made carried not one byte.
  UniqueFd accepted;
  int connections = 0;
  while (acceptOne(listener.get(), &accepted)) {
    ++connections;
    EXPECT_TRUE(hungUpWithoutSending(accepted.get()));
  }
  EXPECT_GE(connections, 1);

  // A connection pooled without a check does not pass for another user's either.
  sp<Connection> unchecked;
  ASSERT_EQ(pool.take(endpoint, std::nullopt, &unchecked), kOk);
  const Connection* const pooled = unchecked.get();
  pool.giveBack(std::move(unchecked), kOk);
  sp<Connection> checked;
  EXPECT_EQ(pool.take(endpoint, kSomeoneElse, &checked), kPermissionDenied);
  EXPECT_EQ(checked, nullptr);
  EXPECT_EQ(pool.take(endpoint, ::geteuid(), &checked), kOk);
  EXPECT_EQ(checked.get(), pooled);
  pool.giveBack(std::move(checked), kOk);
  EXPECT_NE(connectToObject({endpoint, 1}, pool, ::geteuid()), nullptr);
}

// A registry of the previous release ends a find reply with the object and vouches for
// nobody: the client then talks only to a listener of its own user, so such a registry never
// leads anyone to another user's socket.
TEST_F(EndpointOwnerTest, ARegistryThatVouchesForNobodyLeadsOnlyToThisUsersListeners) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root, to look the name up as another user in a child";
  const std::string endpoint = "@quenda.owner-test.unvouched." + std::to_string(::getpid());
  UniqueFd listener;
  ASSERT_EQ(listenOnEndpoint(endpoint, Blocking::kNo, &listener), kOk);
  const ObjectAddress address{endpoint, 1};
  const sp<IServiceManager> registry = serviceManagerFromBinder(
      sp<ServiceObject>::make(String16(kServiceManagerDescriptor),
                              std::initializer_list<std::pair<const uint32_t, TransactionHandler>>{
                                  {kFindServiceTransaction, [&](const Parcel&, Parcel* reply) {
                                     reply->writeObjectAddress(&address);
                                     return kOk;
                                   }}}));

  // Another user first, before this process pools a connection to the listener.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(10);  // a lock held by another thread at the fork fails the test, not hangs it
    const bool refused =
        ::seteuid(kSomeoneElse) == 0 && registry->findService(String16("svc")) == nullptr;
    ::_exit(refused ? 0 : 1);
  }
  int wait_status = 0;
  ASSERT_EQ(::waitpid(child, &wait_status, 0), child);
  EXPECT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0)
      << "another user was led to root's listener";
  UniqueFd accepted;
  while (acceptOne(listener.get(), &accepted))
    EXPECT_TRUE(hungUpWithoutSending(accepted.get()));

  EXPECT_NE(registry->findService(String16("svc")), nullptr);
}

}  // namespace
}  // namespace quenda::test_support
