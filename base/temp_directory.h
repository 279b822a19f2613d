// TempDirectory: a fresh private folder (mode 0700) under $TMPDIR, else /tmp, removed with
// everything in it when its owner lets go. Move-only; not thread-safe.
#pragma once

#include <string>

namespace quenda {

class TempDirectory {
 public:
  TempDirectory() = default;
  TempDirectory(TempDirectory&& other) noexcept;
  TempDirectory& operator=(TempDirectory&& other) noexcept;
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;
  ~TempDirectory();

  // Makes a new folder named prefix.XXXXXX; a negative errno when it cannot.
  [[nodiscard]] static int create(const std::string& prefix, TempDirectory* directory);

  const std::string& path() const { return path_; }
  // The path of name inside the folder.
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // Removes the folder and its content now; a negative errno when something stayed.
  [[nodiscard]] int remove();

 private:
  std::string path_;  // empty when there is nothing to remove
};

}  // namespace quenda
