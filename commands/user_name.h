// The name of a user id, for showing who owns a service.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace mardle {

// The user's name from the password file (passwd_path, /etc/passwd), or nullopt when no line
// has that uid. The file is read directly rather than through the name service switch: the
// tool is linked statically, and a static program cannot load the switch's modules safely.
std::optional<std::string> userNameOf(uid_t uid, const char* passwd_path = "/etc/passwd");

}  // namespace mardle
