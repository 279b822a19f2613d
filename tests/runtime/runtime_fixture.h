// A registry and one helper service, each a real process in a private folder, and the
// registry and the service's object as this process sees them. Shared by the suites that
// send transactions between processes.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "quenda/ibinder.h"
#include "quenda/parcel.h"
#include "quenda/service_manager.h"
#include "quenda/string16.h"
#include "runtime/connection_pool.h"
#include "runtime/remote_object.h"
#include "runtime/socket_transport.h"
#include "runtime/wire.h"
#include "tests/runtime/test_processes.h"
#include "tests/runtime/test_service_codes.h"

namespace quenda::testing {

class RuntimeProcessesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SocketTransport::install();
    ASSERT_FALSE(folder_.path().empty());
    registry_process_ = TestProcess::start({testServicePath(), "registry", registryPath()});
    ASSERT_TRUE(registry_process_.waitForLine("ready"));
    service_ = startService("echo");
    ASSERT_TRUE(service_.running());
    registry_ = serviceManagerFromBinder(
        connectToObject({registryPath(), wire::kRegistryHandle}, ConnectionPool::instance()));
    ASSERT_NE(registry_, nullptr);
    echo_ = registry_->findService(String16("echo"));
    ASSERT_NE(echo_, nullptr);
  }

  std::string registryPath() const { return folder_.file("registry"); }

  // The helper service registering name; not running when it did not get ready.
  TestProcess startService(const std::string& name) {
    TestProcess process = TestProcess::start({testServicePath(), "service", name},
                                             {"QUENDA_REGISTRY=" + registryPath()});
    if (!process.waitForLine("ready"))
      process.stop(SIGKILL);
    return process;
  }

  static Parcel request(const char* descriptor = kEchoDescriptor) {
    Parcel data;
    data.writeInterfaceToken(String16(descriptor));
    return data;
  }

  TemporaryFolder folder_;
  TestProcess registry_process_;
  TestProcess service_;
  sp<IServiceManager> registry_;
  sp<IBinder> echo_;
};

}  // namespace quenda::testing
