// A Unix socket address from endpoint text: a path, or "@name" for a socket in the abstract
// namespace (docs/wire_format.md). Every socket the system binds, connects or notifies is
// addressed through this one function.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <string_view>

namespace quenda {

// Fills *address and *length (what bind, connect and sendto take). An abstract name is a NUL
// and then the name, without terminator, its length counting exactly those bytes. False, and
// nothing written, for text that names no address: empty, longer than the longest endpoint,
// or holding a NUL byte.
[[nodiscard]] bool makeUnixAddress(std::string_view endpoint, sockaddr_un* address,
                                   socklen_t* length);

}  // namespace quenda
