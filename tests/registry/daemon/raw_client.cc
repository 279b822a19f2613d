// RawClient: blocking socket I/O with poll deadlines, and the registry's request parcels.
#include "tests/registry/daemon/raw_client.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "quenda/service_manager.h"
#include "runtime/io/unix_socket.h"
#include "testing/frames/frame_io.h"

namespace quenda::test_support {
namespace {

using Clock = std::chrono::steady_clock;

// Waits until fd is readable or the deadline passes; false on timeout.
bool waitReadable(int fd, Clock::time_point deadline) {
  while (true) {
    // Remaining time is recomputed on each pass, so retries after EINTR never stretch the
    // deadline. duration_cast truncates, so under 1 ms left counts as a timeout.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0)
      return false;
    pollfd waiting{fd, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(left));
    if (ready > 0)
      return true;
    // A poll error other than EINTR reports readable, so the recv that follows surfaces the real
    // error instead of a timeout.
    if (ready < 0 && errno != EINTR)
      return true;  // let the read report the error
  }
}

// Not a real UTF-8 encoder: units below 0x80 are copied and every other unit becomes '?', so
// "café" lists as "caf?".
std::string toUtf8(const String16& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i)
    out.push_back(text[i] < 0x80 ? static_cast<char>(text[i]) : '?');
  return out;
}

// The listener behind ownAddress. The registry's check connects and leaves at once, so the
// queue only holds connections that are already gone; addName empties it after each add.
class OwnEndpoint {
 public:
  std::string name;

  // The listener is made non-blocking, so accept4 fails once the queue is empty and the loop ends.
  // Each accepted descriptor closes when its UniqueFd leaves scope.
  void drain() {
    while (true) {
      UniqueFd accepted(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!accepted.valid())
        return;
    }
  }

 private:
  friend OwnEndpoint& ownEndpoint();
  // -1 never equals a real pid, so the first call to ownEndpoint always sets the endpoint up.
  pid_t pid_ = -1;
  UniqueFd listener_;
};

// Made again in a forked child: the kernel names the process that listens, and the registry
// wants the registering process itself.
OwnEndpoint& ownEndpoint() {
  static OwnEndpoint endpoint;
  // When the pid differs from the stored one, the name is rebuilt from the new pid and the low 16
  // bits of the object's address. The listener is replaced only when listening succeeds.
  if (endpoint.pid_ != ::getpid()) {
    endpoint.pid_ = ::getpid();
    endpoint.name = "@quenda.test." + std::to_string(::getpid()) + "." +
                    std::to_string(reinterpret_cast<uintptr_t>(&endpoint) & 0xFFFF);
    UniqueFd listener;
    if (listenOnEndpoint(endpoint.name, Blocking::kNo, &listener) == kOk)
      endpoint.listener_ = std::move(listener);
  }
  return endpoint;
}

}  // namespace

// The client's socket is replaced only on success. On failure the client is left as it was, and
// the connect status is passed back.
status_t RawClient::connect(const std::string& path, RawClient* client) {
  UniqueFd socket;
  if (const status_t status = connectToEndpoint(path, &socket); status != kOk)
    return status;
  client->socket_ = std::move(socket);
  return kOk;
}

// Loops over partial sends and retries on EINTR. MSG_NOSIGNAL turns a closed peer into an EPIPE
// error instead of a SIGPIPE. Errors come back as negative errno.
status_t RawClient::sendBytes(std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR)
        continue;
      return -errno;
    }
    bytes = bytes.subspan(static_cast<size_t>(sent));
  }
  return kOk;
}

// The header is encoded into a stack buffer, and the payload is sent only when the header went out
// whole. Neither send has a deadline.
status_t RawClient::sendFrame(const wire::FrameHeader& header, std::span<const uint8_t> payload) {
  uint8_t encoded[wire::kFrameHeaderSize];
  wire::encodeFrameHeader(header, encoded);
  if (const status_t status = sendBytes(encoded); status != kOk)
    return status;
  return sendBytes(payload);
}

// One deadline covers the whole span, so patience bounds the full read rather than each recv.
// Partial reads advance the span. An orderly close (0) or ECONNRESET gives kDeadObject; other
// errors give -errno.
status_t RawClient::readExactly(std::span<uint8_t> out, std::chrono::milliseconds patience) {
  const auto deadline = Clock::now() + patience;
  while (!out.empty()) {
    if (!waitReadable(socket_.get(), deadline))
      return kTimedOut;
    const ssize_t got = ::recv(socket_.get(), out.data(), out.size(), 0);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0 && errno != ECONNRESET)
      return -errno;
    if (got <= 0)
      return kDeadObject;
    out = out.subspan(static_cast<size_t>(got));
  }
  return kOk;
}

// Reads the fixed-size header, then exactly header.length payload bytes, each read getting its own
// patience. A header that does not decode, or is not a reply, gives kBadParcel. On kOk, *status is
// the daemon's own code, and reply is filled only when that code is kOk.
status_t RawClient::readReply(status_t* status, Parcel* reply, std::chrono::milliseconds patience) {
  uint8_t encoded[wire::kFrameHeaderSize];
  if (const status_t read = readExactly(encoded, patience); read != kOk)
    return read;
  wire::FrameHeader header;
  if (wire::decodeFrameHeader(encoded, &header) != kOk || header.kind != wire::FrameKind::kReply)
    return kBadParcel;
  std::vector<uint8_t> payload(header.length);
  if (const status_t read = readExactly(payload, patience); read != kOk)
    return read;
  *status = static_cast<status_t>(header.code);
  if (*status == kOk && reply != nullptr)
    reply->setData(payload);
  if (*status != kOk && !payload.empty())
    return kBadParcel;  // a failed reply carries no payload
  return kOk;
}

// Raw descriptors are borrowed from the parcel, which still owns them, and sent with the frame.
// The return is the transport or framing error when there is one, and otherwise the daemon's
// status.
status_t RawClient::transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t target) {
  std::vector<int> descriptors;
  for (const UniqueFd& fd : data.fileDescriptors())
    descriptors.push_back(fd.get());
  if (const status_t sent = writeFrame(
          socket_.get(), transactionHeader(code, static_cast<uint32_t>(data.dataSize()), target),
          data.data(), Clock::now() + kPatience, descriptors);
      sent != kOk) {
    return sent;
  }
  status_t status = kOk;
  if (const status_t read = readReply(&status, reply); read != kOk)
    return read;
  return status;
}

// Discards any data that arrives until the peer closes or resets. It gives true only when that is
// seen before the deadline, and false on timeout or any other receive error.
bool RawClient::closedByPeer(std::chrono::milliseconds patience) {
  const auto deadline = Clock::now() + patience;
  uint8_t sink[4096];
  while (waitReadable(socket_.get(), deadline)) {
    const ssize_t got = ::recv(socket_.get(), sink, sizeof(sink), 0);
    if (got == 0 || (got < 0 && errno == ECONNRESET))
      return true;
    if (got < 0 && errno != EINTR)
      return false;
  }
  return false;
}

// Fields not set here keep FrameHeader's defaults.
wire::FrameHeader transactionHeader(uint32_t code, uint32_t length, uint32_t target) {
  wire::FrameHeader header;
  header.kind = wire::FrameKind::kTransaction;
  header.length = length;
  header.target = target;
  header.code = code;
  return header;
}

std::vector<uint8_t> transactionFrame(uint32_t code, std::span<const uint8_t> payload,
                                      uint32_t target) {
  // Builds a whole transaction frame in one buffer: the encoded header, then the payload bytes.
  std::vector<uint8_t> frame(wire::kFrameHeaderSize);
  wire::encodeFrameHeader(
      transactionHeader(code, static_cast<uint32_t>(payload.size()), target),
      std::span<uint8_t, wire::kFrameHeaderSize>(frame.data(), wire::kFrameHeaderSize));
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

// Request layout: the service manager's interface token, then the name.
Parcel findRequest(const String16& name) {
  Parcel data;
  data.writeInterfaceToken(String16(kServiceManagerDescriptor));
  data.writeString16(name);
  return data;
}

Parcel addRequest(const String16& name, const ObjectAddress& address) {
  Parcel data;
  data.writeInterfaceToken(String16(kServiceManagerDescriptor));
  data.writeString16(name);
  data.writeObjectAddress(&address);
  return data;
}

// Builds the same layout as addRequest and adds the descriptor string "test.IProof". A proof
// descriptor is attached only when proof is 0 or more; a failure to attach it is ignored.
Parcel describedAddRequest(const String16& name, const ObjectAddress& address, int proof) {
  Parcel data = addRequest(name, address);
  data.writeString16(String16("test.IProof"));
  if (proof >= 0)
    (void)data.writeFileDescriptor(proof);
  return data;
}

status_t addDescribedName(RawClient& client, const String16& name, const ObjectAddress& address,
                          int proof) {
  Parcel reply;
  const status_t sent = client.transact(kAddDescribedServiceTransaction,
                                        describedAddRequest(name, address, proof), &reply);
  // Draining happens whatever the outcome, clearing the connections the registry's reachability
  // check left on this process's listener.
  ownEndpoint().drain();
  if (sent != kOk)
    return sent;
  int32_t result = 0;
  if (const status_t status = reply.readInt32(&result); status != kOk)
    return status;
  return result;
}

// The first page sends only the token. Later pages add the last name already received, so the
// daemon continues after it.
Parcel listRequest(const String16* after) {
  Parcel data;
  data.writeInterfaceToken(String16(kServiceManagerDescriptor));
  if (after != nullptr)
    data.writeString16(*after);
  return data;
}

// The listener name of this process paired with the caller's handle.
ObjectAddress ownAddress(uint32_t handle) {
  return ObjectAddress{ownEndpoint().name, handle};
}

status_t addName(RawClient& client, const String16& name, const ObjectAddress& address,
                 NameHolder* holder) {
  Parcel reply;
  // Draining happens even when the transact failed, because the registry may have probed the
  // endpoint first.
  const status_t sent = client.transact(kAddServiceTransaction, addRequest(name, address), &reply);
  ownEndpoint().drain();
  if (sent != kOk)
    return sent;
  int32_t result = 0;
  if (const status_t status = reply.readInt32(&result); status != kOk)
    return status;
  int32_t pid = 0;
  int32_t uid = 0;
  // On kNameTaken, the reply also carries the holder's pid and uid. holder is written only when
  // both reads succeed.
  if (result == kNameTaken && holder != nullptr && reply.readInt32(&pid) == kOk &&
      reply.readInt32(&uid) == kOk)
    *holder = NameHolder{pid, static_cast<uid_t>(uid)};
  return result;
}

// Gives nullopt on a transport or status error, a failed read, or a reply without an address (no
// such name). Otherwise it gives the uid that follows the address.
std::optional<uid_t> findOwner(RawClient& client, const std::string& name) {
  Parcel reply;
  std::optional<ObjectAddress> address;
  int32_t uid = 0;
  if (client.transact(kFindServiceTransaction, findRequest(String16(name.c_str())), &reply) !=
          kOk ||
      reply.readObjectAddress(&address) != kOk || !address.has_value() ||
      reply.readInt32(&uid) != kOk)
    return std::nullopt;
  return static_cast<uid_t>(uid);
}

// Registers the name at this process's own endpoint with handle 1.
status_t addName(RawClient& client, const std::string& name) {
  return addName(client, String16(name.c_str()), ownAddress(1));
}

std::optional<ObjectAddress> findName(RawClient& client, const std::string& name,
                                      status_t* status) {
  // status receives the transport status or, on success, the address read status. The address
  // stays nullopt when the reply held none.
  Parcel reply;
  std::optional<ObjectAddress> address;
  status_t result =
      client.transact(kFindServiceTransaction, findRequest(String16(name.c_str())), &reply);
  if (result == kOk)
    result = reply.readObjectAddress(&address);
  if (status != nullptr)
    *status = result;
  return address;
}

// Each page holds a count, that many names and a "more" flag. The next request continues after the
// last name read. The loop stops at the first error or when more is 0. Names gathered before an
// error are still returned, with the error in *status.
std::vector<std::string> listNames(RawClient& client, status_t* status) {
  std::vector<std::string> names;
  std::optional<String16> last;
  status_t result = kOk;
  int32_t more = 1;
  while (result == kOk && more != 0) {
    Parcel reply;
    result = client.transact(kListServiceNamesTransaction,
                             listRequest(last.has_value() ? &*last : nullptr), &reply);
    int32_t count = 0;
    if (result == kOk)
      result = reply.readInt32(&count);
    for (int32_t i = 0; result == kOk && i < count; ++i) {
      String16 name;
      result = reply.readString16(&name);
      names.push_back(toUtf8(name));
      last = name;
    }
    if (result == kOk)
      result = reply.readInt32(&more);
    if (result == kOk && more != 0 && count == 0)
      result = kBadParcel;  // a page that promises more must make progress
  }
  if (status != nullptr)
    *status = result;
  return names;
}

}  // namespace quenda::test_support
