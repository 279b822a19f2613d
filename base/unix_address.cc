// Unix socket addresses from endpoint text.
#include "base/unix_address.h"

#include <cstddef>
#include <cstring>

#include "base/wire_format.h"

namespace quenda {

bool makeUnixAddress(std::string_view endpoint, sockaddr_un* address, socklen_t* length) {
  if (endpoint.empty() || endpoint.size() > wire::kMaxEndpointLength)
    return false;
  if (endpoint.find('\0') != std::string_view::npos)
    return false;
  std::memset(address, 0, sizeof(*address));
  address->sun_family = AF_UNIX;
  // An abstract name keeps sun_path[0] as the zero from memset and copies the name after it,
  // without the '@', so the length counts the NUL plus the name: for "@x" it is offsetof(sun_path)
  // + 2.
  if (endpoint.front() == '@') {
    std::memcpy(address->sun_path + 1, endpoint.data() + 1, endpoint.size() - 1);
    *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + endpoint.size());
  } else {
    // A path is at most 107 bytes, so the zeroed array always keeps a terminator after it, and the
    // whole structure's size is passed.
    std::memcpy(address->sun_path, endpoint.data(), endpoint.size());
    *length = static_cast<socklen_t>(sizeof(sockaddr_un));
  }
  return true;
}

}  // namespace quenda
