// Looking a uid up in the password file with fgetpwent_r, which reads the file itself and
// loads no name service module.
#include "commands/user_name.h"

#include <pwd.h>
#include <stdio.h>

#include <memory>
#include <vector>

namespace mardle {
namespace {

struct FileCloser {
  void operator()(FILE* file) const { ::fclose(file); }
};

}  // namespace

std::optional<std::string> userNameOf(uid_t uid, const char* passwd_path) {
  const std::unique_ptr<FILE, FileCloser> file(::fopen(passwd_path, "re"));
  if (!file)
    return std::nullopt;
  std::vector<char> buffer(4096);
  passwd entry{};
  passwd* read = nullptr;
  while (::fgetpwent_r(file.get(), &entry, buffer.data(), buffer.size(), &read) == 0 &&
         read != nullptr) {
    if (read->pw_uid == uid)
      return std::string(read->pw_name);
  }
  return std::nullopt;
}

}  // namespace mardle
