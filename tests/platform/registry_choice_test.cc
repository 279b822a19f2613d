// The registry a process reaches: its own choice, else QUENDA_REGISTRY, else the system's;
// the user's under XDG_RUNTIME_DIR, and none without it.
#include "quenda/registry_choice.h"

#include <stdlib.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace quenda {
namespace {

// Sets (or, with nullopt, unsets) a variable for the length of a scope.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = ::getenv(name))
      saved_ = old;
    if (value.has_value())
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~ScopedVariable() {
    if (saved_.has_value())
      ::setenv(name_, saved_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(RegistryChoice, ChoiceThenEnvironmentThenSystem) {
  struct Case {
    RegistryChoice choice;
    const char* endpoint;  // for kEndpoint
    std::optional<std::string> quenda_registry;
    std::optional<std::string> runtime_folder;
    const char* expected;  // null: no registry
  };
  const Case cases[] = {
      {RegistryChoice::kDefault, "", std::nullopt, "/run/user/7", "/run/quenda/registry"},
      {RegistryChoice::kDefault, "", "/tmp/r", std::nullopt, "/tmp/r"},
      {RegistryChoice::kDefault, "", "@r", std::nullopt, "@r"},
      {RegistryChoice::kDefault, "", "", std::nullopt, "/run/quenda/registry"},
      {RegistryChoice::kSystem, "", "/tmp/r", "/run/user/7", "/run/quenda/registry"},
      {RegistryChoice::kUser, "", "/tmp/r", "/run/user/7", "/run/user/7/quenda/registry"},
      {RegistryChoice::kUser, "", "/tmp/r", std::nullopt, nullptr},
      {RegistryChoice::kUser, "", "/tmp/r", "", nullptr},
      {RegistryChoice::kEndpoint, "@mine", "/tmp/r", "/run/user/7", "@mine"},
      // The endpoint is kept only with kEndpoint.
      {RegistryChoice::kSystem, "@mine", std::nullopt, std::nullopt, "/run/quenda/registry"},
  };
  for (const Case& c : cases) {
    const ScopedVariable registry("QUENDA_REGISTRY", c.quenda_registry);
    const ScopedVariable runtime("XDG_RUNTIME_DIR", c.runtime_folder);
    setRegistryChoice(c.choice, String8(c.endpoint));
    String8 endpoint("unchanged");
    String8 problem;
    const bool found = registryEndpoint(&endpoint, &problem);
    SCOPED_TRACE(static_cast<int>(c.choice));
    if (c.expected != nullptr) {
      EXPECT_TRUE(found);
      EXPECT_EQ(endpoint.view(), c.expected);
      EXPECT_EQ(problem.view(), "");
    } else {
      EXPECT_FALSE(found);
      EXPECT_EQ(problem.view(), "$XDG_RUNTIME_DIR/quenda/registry: XDG_RUNTIME_DIR is not set");
    }
  }
  setRegistryChoice(RegistryChoice::kDefault);
}

}  // namespace
}  // namespace quenda
