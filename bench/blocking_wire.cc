// Frames by plain blocking reads and writes: the header from the runtime's one encoder, the
// rest by read and write in loops.
#include "bench/blocking_wire.h"

#include <errno.h>
#include <unistd.h>

#include <optional>

#include "base/wire_format.h"
#include "quenda/service_manager.h"
#include "runtime/io/frame.h"

namespace quenda::bench {

bool writeAll(int fd, const uint8_t* at, size_t size) {
  size_t done = 0;
  // Loops until every byte is out; a write cut short by EINTR is tried again, while any other
  // error ends it.
  while (done < size) {
    const ssize_t put = ::write(fd, at + done, size - done);
    if (put > 0) {
      done += static_cast<size_t>(put);
    } else if (put < 0 && errno != EINTR) {
      return false;
    }
  }
  return true;
}

bool readExactly(int fd, uint8_t* at, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(fd, at + done, size - done);
    if (got > 0) {
      done += static_cast<size_t>(got);
    } else if (got == 0 || errno != EINTR) {
      return false;
    }
  }
  return true;
}

std::vector<uint8_t> transactionFrame(uint32_t handle, uint32_t code, const Parcel& data) {
  std::vector<uint8_t> frame;
  // A parcel is never over the frame bound here: the bench writes small ones.
  [[maybe_unused]] const status_t status = wire::encodeFrame(
      {.kind = wire::FrameKind::kTransaction, .target = handle, .code = code}, data.data(), &frame);
  return frame;
}

bool exchange(int fd, std::span<const uint8_t> frame, std::vector<uint8_t>* payload) {
  uint8_t head[wire::kFrameHeaderSize];
  wire::FrameHeader answer;
  // The frame is written whole before the header is read, because the peer answers only a complete
  // request; a decode failure or a nonzero reply code stops the exchange before any payload is
  // read.
  if (!writeAll(fd, frame.data(), frame.size()) || !readExactly(fd, head, sizeof(head)) ||
      wire::decodeFrameHeader(head, &answer) != kOk || answer.code != 0) {
    return false;
  }
  // The payload size comes from the peer's header, which the bench trusts; resize keeps the
  // vector's capacity across calls.
  payload->resize(answer.length);
  return readExactly(fd, payload->data(), payload->size());
}

bool transact(int fd, uint32_t handle, uint32_t code, const Parcel& data, Parcel* reply) {
  std::vector<uint8_t> payload;
  if (!exchange(fd, transactionFrame(handle, code, data), &payload))
    return false;
  reply->setData(payload);
  return true;
}

bool findObject(int registry_fd, const char* name, ObjectAddress* address) {
  Parcel lookup;
  // The lookup is the registry's interface token followed by the name, both as UTF-16.
  lookup.writeInterfaceToken(String16(kServiceManagerDescriptor));
  lookup.writeString16(String16(name));
  Parcel found;
  std::optional<ObjectAddress> read;
  // Fails if the exchange fails, if the reply cannot be read as an address, or if it carries no
  // address.
  if (!transact(registry_fd, wire::kRegistryHandle, kFindServiceTransaction, lookup, &found) ||
      found.readObjectAddress(&read) != kOk || !read.has_value()) {
    return false;
  }
  *address = std::move(*read);
  return true;
}

}  // namespace quenda::bench
