// The fixture of the tool's command tests: an in-process registry behind
// defaultServiceManager() for each test, and runs of the entry against it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quenda/registry_choice.h"
#include "quenda/service_manager.h"
#include "quenda/transaction_limit.h"
#include "registry/registry_object.h"
#include "tests/support/expected_usage.h"
#include "tests/support/in_process_platform.h"
#include "tests/support/in_process_run.h"
#include "tests/support/test_objects.h"

namespace quenda::test_support {

inline constexpr const char* kUsage = quenda::test_support::kExpectedUsage;

class RegistryFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    registry_ = quenda::makeInProcessServiceManager();
    quenda::test_support::setDefaultServiceManager(registry_);
  }
  void TearDown() override {
    quenda::test_support::setDefaultServiceManager(nullptr);
    // --timeout sets the limit for the whole process; the next test starts without it.
    quenda::setTransactionTimeLimit(std::nullopt);
    // So do --registry, --system and --user.
    quenda::setRegistryChoice(quenda::RegistryChoice::kDefault);
  }

  quenda::sp<RecordingObject> addObject(const char* name, const char* descriptor,
                                        quenda::status_t answer = quenda::kOk) {
    auto object = quenda::sp<RecordingObject>::make(descriptor, answer);
    EXPECT_EQ(registry_->addService(quenda::String16(name), object), quenda::kOk) << name;
    return object;
  }

  // Makes a registry that lists exactly these names, in this order, the one in use.
  void useFixedRegistry(std::vector<FixedServiceManager::Entry> entries) {
    registry_ = quenda::sp<FixedServiceManager>::make(std::move(entries));
    quenda::test_support::setDefaultServiceManager(registry_);
  }

  // Runs "mardle" followed by args.
  static ProcessResult run(std::vector<std::string> args) {
    args.insert(args.begin(), "mardle");
    return runMardleInProcess(args);
  }
  static ProcessResult runInterleaved(std::vector<std::string> args) {
    args.insert(args.begin(), "mardle");
    return runMardleInterleaved(args);
  }

  quenda::sp<quenda::IServiceManager> registry_;
};

}  // namespace quenda::test_support
