// Reaching the registry: defaultServiceManager() with and without a registry at the
// configured place, and a registry that restarts under a client that keeps its handle.
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "base/temp_directory.h"
#include "quenda/local_object.h"
#include "quenda/serve.h"
#include "quenda/service_manager.h"
#include "runtime/io/unix_socket.h"
#include "tests/runtime/runtime_fixture.h"

namespace quenda::test_support {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Points QUENDA_REGISTRY somewhere for the length of a test.
class ScopedRegistryVariable {
 public:
  explicit ScopedRegistryVariable(const std::string& value) {
    if (const char* old = ::getenv("QUENDA_REGISTRY"))
      previous_ = old;
    ::setenv("QUENDA_REGISTRY", value.c_str(), 1);
  }
  ~ScopedRegistryVariable() {
    if (previous_.empty())
      ::unsetenv("QUENDA_REGISTRY");
    else
      ::setenv("QUENDA_REGISTRY", previous_.c_str(), 1);
  }

 private:
  std::string previous_;
};

class NoRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(TempDirectory::create("quenda-test", &folder_), 0); }

  // defaultServiceManager() at path: null expected, and at once.
  void expectNullAtOnce(const std::string& path) {
    ScopedRegistryVariable variable(path);
    const auto start = Clock::now();
    EXPECT_EQ(defaultServiceManager(), nullptr) << path;
    EXPECT_LT(Clock::now() - start, 10s);
  }

  TempDirectory folder_;
};

TEST_F(NoRegistryTest, MissingPathGivesNull) {
  expectNullAtOnce(folder_.file("nothing-here"));
}

TEST_F(NoRegistryTest, PathThatIsNotASocketGivesNull) {
  std::ofstream(folder_.file("plain")) << "not a socket";
  expectNullAtOnce(folder_.file("plain"));
  expectNullAtOnce(folder_.path());
}

TEST_F(NoRegistryTest, SocketNobodyListensOnGivesNull) {
  {
    UniqueFd listener;
    ASSERT_EQ(listenOnEndpoint(folder_.file("stale"), Blocking::kYes, &listener), kOk);
  }  // closed: the file stays, nobody answers
  expectNullAtOnce(folder_.file("stale"));
}

TEST_F(NoRegistryTest, DefaultSigpipeBecomesIgnoredButAChosenHandlerStays) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGPIPE, &fallback, &previous), 0);
  expectNullAtOnce(folder_.file("nothing-here"));
  struct sigaction now {};
  ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_IGN);

  struct sigaction chosen {};
  chosen.sa_handler = [](int) {};
  ASSERT_EQ(::sigaction(SIGPIPE, &chosen, nullptr), 0);
  expectNullAtOnce(folder_.file("nothing-here"));
  ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, chosen.sa_handler);
  ::sigaction(SIGPIPE, &previous, nullptr);
}

using RegistryConnectionTest = RuntimeProcessesTest;

TEST_F(RegistryConnectionTest, DefaultServiceManagerReachesTheConfiguredRegistry) {
  ScopedRegistryVariable variable(registryPath());
  sp<IServiceManager> registry = defaultServiceManager();
  ASSERT_NE(registry, nullptr);
  const Vector<String16> names = registry->listServiceNames();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0], String16("echo"));
  EXPECT_EQ(registry->asBinder()->address(),
            (ObjectAddress{registryPath(), wire::kRegistryHandle}));
}

TEST_F(RegistryConnectionTest, RestartedRegistryIsReachedAgainWithoutAFailedCall) {
  ASSERT_TRUE(harness_.restartRegistry());

  // The handle from before the restart still works: its stale connection is noticed before
  // anything is sent on it, and the call goes over a new one.
  auto object = makeServiceObject("test.IHere", {});
  EXPECT_EQ(registry_->addService(String16("here"), object), kOk);
  sp<IBinder> found = registry_->findService(String16("here"));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found.get(), static_cast<IBinder*>(object.get()));
}

}  // namespace
}  // namespace quenda::test_support
