// TempDirectory: mkdtemp to make, a depth-first walk that does not follow links to remove.
#include "base/temp_directory.h"

#include <errno.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>

#include <utility>
#include <vector>

namespace quenda {
namespace {

// Open descriptors the removal walk may use at once.
constexpr int kWalkDescriptors = 16;

// Because of FTW_DEPTH, nftw calls this for each entry, children before their folder. A nonzero
// errno stops the walk and becomes nftw's result.
int removeEntry(const char* path, const struct stat*, int, FTW*) {
  return ::remove(path) == 0 ? 0 : errno;
}

}  // namespace

TempDirectory::TempDirectory(TempDirectory&& other) noexcept
    : path_(std::exchange(other.path_, {})) {}

// The folder held here is removed before the other's path is taken. The other is left empty, so
// its destructor removes nothing.
TempDirectory& TempDirectory::operator=(TempDirectory&& other) noexcept {
  if (this != &other) {
    (void)remove();
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

TempDirectory::~TempDirectory() {
  (void)remove();
}

int TempDirectory::create(const std::string& prefix, TempDirectory* directory) {
  const char* base = ::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  std::string pattern = (base != nullptr && base[0] != '\0') ? base : "/tmp";
  pattern += "/" + prefix + ".XXXXXX";
  // mkdtemp rewrites the six X's in place, so it needs a writable, NUL-terminated buffer.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr)
    return -errno;
  TempDirectory made;
  made.path_ = buffer.data();
  *directory = std::move(made);
  return 0;
}

int TempDirectory::remove() {
  if (path_.empty())
    return 0;
  const int result = ::nftw(path_.c_str(), removeEntry, kWalkDescriptors, FTW_DEPTH | FTW_PHYS);
  // Forgotten even when the walk failed, so the destructor never tries a second time.
  path_.clear();
  if (result == 0)
    return 0;
  // A positive result is the errno passed up by removeEntry; -1 means nftw itself failed and set
  // errno.
  return result > 0 ? -result : -errno;
}

}  // namespace quenda
