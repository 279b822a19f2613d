// Temporary folders and exit statuses for the suites that start real processes.
#include "tests/support/test_folder.h"

#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <system_error>

namespace quenda::testing {

// Makes a private folder from a mkdtemp pattern under TMPDIR (else /tmp), removes it with
// everything in it on destruction, and turns a wait status into the number a shell shows.
TemporaryFolder::TemporaryFolder() {
  const char* base = ::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/quenda-test.XXXXXX";
  // mkdtemp fills in the six X's in place; when it fails path_ stays empty, so the destructor
  // deletes nothing.
  if (::mkdtemp(pattern.data()) != nullptr)
    path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
  if (!path_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
}

int exitStatusOf(int wait_status) {
  if (WIFEXITED(wait_status))
    return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status))
    return 128 + WTERMSIG(wait_status);
  return -1;
}

}  // namespace quenda::testing
