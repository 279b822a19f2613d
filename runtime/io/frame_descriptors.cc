// SCM_RIGHTS in and out. The receive buffer for ancillary data holds one frame's descriptors
// and no more, so a peer that sends more at once gets MSG_CTRUNC, and the kernel closes the
// ones that did not fit.
#include "runtime/io/frame_descriptors.h"

#include <errno.h>
#include <sys/socket.h>

#include <cstring>

#include "base/wire_format.h"

namespace quenda {
namespace {

constexpr size_t kControlBytes = CMSG_SPACE(sizeof(int) * wire::kMaxUnreadDescriptors);

// Control buffers must be aligned for cmsghdr.
union ControlBuffer {
  cmsghdr align;
  uint8_t bytes[kControlBytes];
};

}  // namespace

ssize_t sendWithDescriptors(int fd, std::span<const iovec> pieces,
                            std::span<const int> descriptors) {
  if (descriptors.size() > wire::kMaxParcelDescriptors) {
    errno = EMSGSIZE;  // as the kernel answers a message that cannot be sent whole
    return -1;
  }
  msghdr message{};
  message.msg_iov = const_cast<iovec*>(pieces.data());
  message.msg_iovlen = pieces.size();
  ControlBuffer control;
  if (!descriptors.empty()) {
    const size_t data_bytes = sizeof(int) * descriptors.size();
    std::memset(control.bytes, 0, sizeof(control.bytes));
    message.msg_control = control.bytes;
    message.msg_controllen = CMSG_SPACE(data_bytes);
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(data_bytes);
    std::memcpy(CMSG_DATA(header), descriptors.data(), data_bytes);
  }
  ssize_t sent;
  do {
    sent = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (sent < 0 && errno == EINTR);
  return sent;
}

ssize_t sendWithDescriptors(int fd, std::span<const uint8_t> bytes,
                            std::span<const int> descriptors) {
  const iovec piece{const_cast<uint8_t*>(bytes.data()), bytes.size()};
  return sendWithDescriptors(fd, std::span<const iovec>(&piece, 1), descriptors);
}

Received receiveWithDescriptors(int fd, std::span<uint8_t> into, std::vector<UniqueFd>* descriptors,
                                ReceiveWait wait) {
  iovec piece{into.data(), into.size()};
  ControlBuffer control;
  msghdr message{};
  message.msg_iov = &piece;
  message.msg_iovlen = 1;
  message.msg_control = control.bytes;
  message.msg_controllen = sizeof(control.bytes);
  ssize_t got;
  do {
    got = ::recvmsg(fd, &message,
                    (wait == ReceiveWait::kNever ? MSG_DONTWAIT : 0) | MSG_CMSG_CLOEXEC);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    return errno == EAGAIN || errno == EWOULDBLOCK ? Received{kOk, 0} : Received{kDeadObject, 0};
  }
  // Owned before anything is judged, so that every path below closes what came.
  const size_t before = descriptors->size();
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
       header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
      continue;
    const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int received;
      std::memcpy(&received, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
      descriptors->emplace_back(received);
    }
  }
  if ((message.msg_flags & MSG_CTRUNC) != 0) {
    descriptors->resize(before);
    return {kBadParcel, 0};
  }
  if (got == 0) {
    descriptors->resize(before);
    return {kDeadObject, 0};
  }
  return {kOk, static_cast<size_t>(got)};
}

}  // namespace quenda
