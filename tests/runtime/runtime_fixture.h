// A registry daemon and one helper service, each a real process in a private folder (started
// by the harness, testing/process_harness.h), and the registry and the service's object as
// this process sees them. Shared by the suites that send transactions between processes.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "base/wire_format.h"
#include "quenda/ibinder.h"
#include "quenda/parcel.h"
#include "quenda/service_manager.h"
#include "quenda/string16.h"
#include "runtime/calling/connection_pool.h"
#include "runtime/calling/remote_object.h"
#include "runtime/calling/socket_transport.h"
#include "testing/process_harness.h"
#include "tests/runtime/test_service_codes.h"

namespace quenda::test_support {

// The helper program of these suites (test_service_main.cc).
inline const char* testServicePath() {
  return QUENDA_TEST_SERVICE_PATH;
}

class RuntimeProcessesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SocketTransport::install();
    ASSERT_TRUE(harness_.registryStarted());
    service_ = startService("echo");
    ASSERT_TRUE(service_.running());
    registry_ = serviceManagerFromBinder(
        connectToObject({registryPath(), wire::kRegistryHandle}, ConnectionPool::instance()));
    ASSERT_NE(registry_, nullptr);
    echo_ = registry_->findService(String16("echo"));
    ASSERT_NE(echo_, nullptr);
  }

  const std::string& registryPath() const { return harness_.registryPath(); }

  // The helper service registering name; not running when it did not get ready.
  TestProcess startService(const std::string& name) {
    return harness_.startService({testServicePath(), "service", name});
  }

  static Parcel request(const char* descriptor = kEchoDescriptor) {
    Parcel data;
    data.writeInterfaceToken(String16(descriptor));
    return data;
  }

  ProcessHarness harness_;
  TestProcess service_;
  sp<IServiceManager> registry_;
  sp<IBinder> echo_;
};

}  // namespace quenda::test_support
