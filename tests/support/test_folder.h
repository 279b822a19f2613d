// What every suite that starts real processes needs: a private temporary folder that is
// removed with everything in it, and a child's wait status as the number a shell shows.
#pragma once

#include <string>

namespace quenda::testing {

// A fresh folder under $TMPDIR (else /tmp); path() is empty when it could not be made.
class TemporaryFolder {
 public:
  TemporaryFolder();
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The exit status, 128 + N for a process killed by signal N, else -1.
int exitStatusOf(int wait_status);

}  // namespace quenda::testing
