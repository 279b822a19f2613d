// What an open file descriptor is, for showing one that arrived in a parcel: the path it was
// opened by, or the kind of object behind it. Asks the kernel; never reads or changes the
// descriptor itself.
#pragma once

#include <string>

namespace quenda {

enum class FdKind {
  kPath,     // a file, folder or device; text is its path as the kernel reports it
  kPipe,     // an anonymous pipe
  kSocket,   // a socket
  kOther,    // anything else (an eventfd, a timerfd, ...); text is the kernel's name for it
  kMissing,  // no open descriptor
};

struct FdDescription {
  FdKind kind = FdKind::kMissing;
  // The path (kPath) or the kernel's name (kOther, possibly empty); raw bytes that a peer
  // may have chosen, to be escaped before they are shown.
  std::string text;
};

FdDescription describeFileDescriptor(int fd);

}  // namespace quenda
