// The process's registry choice, and the one place that turns it (with QUENDA_REGISTRY and
// XDG_RUNTIME_DIR) into an endpoint. Both variables are read with secure_getenv, so that a
// privileged process never lets its caller's environment pick the registry it trusts.
#include "quenda/registry_choice.h"

#include <stdlib.h>

#include <mutex>
#include <string>

#include "base/defaults.h"
#include "base/no_destructor.h"

namespace quenda {
namespace {

struct StoredChoice {
  std::mutex mutex;
  RegistryChoice choice = RegistryChoice::kDefault;
  std::string endpoint;
};

StoredChoice& storedChoice() {
  static NoDestructor<StoredChoice> stored;  // never destroyed: threads may ask while exiting
  return *stored;
}

// An unset and an empty variable are the same: "QUENDA_REGISTRY= mardle list" undoes an
// export for one command.
const char* variable(const char* name) {
  const char* value = ::secure_getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

}  // namespace

void setRegistryChoice(RegistryChoice choice, const String8& endpoint) {
  StoredChoice& stored = storedChoice();
  std::lock_guard lock(stored.mutex);
  stored.choice = choice;
  stored.endpoint = choice == RegistryChoice::kEndpoint ? std::string(endpoint.view()) : "";
}

bool registryEndpoint(String8* endpoint, String8* problem) {
  RegistryChoice choice;
  std::string given;
  {
    StoredChoice& stored = storedChoice();
    std::lock_guard lock(stored.mutex);
    choice = stored.choice;
    given = stored.endpoint;
  }
  switch (choice) {
    case RegistryChoice::kEndpoint:
      *endpoint = String8(std::string_view(given));
      return true;
    case RegistryChoice::kUser:
      if (const char* folder = variable(defaults::kUserRegistryFolderVariable)) {
        *endpoint = String8(std::string(folder) + defaults::kUserRegistrySuffix);
        return true;
      }
      *problem = String8(std::string("$") + defaults::kUserRegistryFolderVariable +
                         defaults::kUserRegistrySuffix + ": " +
                         defaults::kUserRegistryFolderVariable + " is not set");
      return false;
    case RegistryChoice::kDefault:
      if (const char* configured = variable(defaults::kRegistryVariable)) {
        *endpoint = String8(configured);
        return true;
      }
      break;
    case RegistryChoice::kSystem:
      break;
  }
  *endpoint = String8(defaults::kRegistryPath);
  return true;
}

}  // namespace quenda
