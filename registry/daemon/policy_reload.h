// PolicyReload: rereads the registration policy on a thread of its own, so that neither a
// large policy nor a slow file system or user database holds the daemon's loop: the loop only
// swaps the finished policy in. A finished reading shows on a descriptor (an eventfd) the loop
// watches. A reading that never ends costs its thread and nothing else: the daemon stops
// without waiting for it.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/unique_fd.h"
#include "quenda/status.h"
#include "registry/daemon/registration_policy.h"

namespace quenda {

class PolicyReload {
 public:
  struct Result {
    status_t status = kOk;
    RegistrationPolicy policy;
    std::string error;  // "PATH:LINE: reason" when status is not kOk
  };

  // REQUIRES: accounts outlives every reading (systemAccounts() does).
  PolicyReload(std::string path, const AccountLookup& accounts);

  [[nodiscard]] status_t init();
  // Readable when a reading has finished.
  int fd() const;
  // Starts a reading unless one is under way; then one more starts when it ends, so that a
  // request made after an edit is never answered with the file as it was before.
  [[nodiscard]] status_t request();
  // The finished reading, if any; starts the one asked for meanwhile.
  std::optional<Result> take();

 private:
  struct Shared {
    std::mutex mutex;
    std::optional<Result> result;  // guarded by mutex
    UniqueFd event;
  };

  [[nodiscard]] status_t start();

  const std::string path_;
  const AccountLookup& accounts_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  bool reading_ = false;
  bool again_ = false;
};

}  // namespace quenda
