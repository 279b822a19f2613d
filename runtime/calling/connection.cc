// A client connection: one transaction at a time over one socket.
#include "runtime/calling/connection.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <utility>

#include "quenda/ibinder.h"
#include "quenda/transaction_limit.h"
#include "runtime/io/frame_stream.h"
#include "runtime/io/unix_socket.h"
#include "runtime/waiting/spin_wait.h"

namespace quenda {
namespace {

// A caller's own record of its waits for replies: a thread that calls in a loop learns how
// soon its answers come.
thread_local SpinBudget t_reply_wait(WaitPolicy::process().plan(Waiter::kReply));

// The most answers of an older peer one post takes off the socket: a peer that floods the
// connection cannot keep the caller here.
constexpr size_t kMostAnswersPerPost = 64;

// One-way calls posted together are written in runs of about this many bytes: what the
// receiver takes in one read.
constexpr size_t kMostBytesPerWrite = kStreamReadBytes;

}  // namespace

status_t unreachableStatus(status_t connect_status) {
  switch (connect_status) {
    case kTimedOut:
      return kTimedOut;
    case -EMFILE:
    case -ENFILE:
      return kTooManyFiles;
    case -ENOBUFS:
    case -ENOMEM:
      return kNoMemory;
    default:
      return kDeadObject;
  }
}

Connection::Connection(std::string endpoint, UniqueFd socket, std::chrono::milliseconds timeout,
                       uid_t peer_uid)
    : endpoint_(std::move(endpoint)),
      timeout_(timeout),
      peer_uid_(peer_uid),
      stream_(std::make_unique<FrameStream>(std::move(socket))) {}

status_t Connection::open(const std::string& endpoint, std::optional<uid_t> owner,
                          sp<Connection>* connection) {
  const auto timeout = transactionTimeLimitInEffect();
  UniqueFd fd;
  const auto connect_limit = std::min(timeout, kConnectLimit);
  CallerIdentity listener;
  if (owner.has_value()) {
    if (status_t status = connectToOwnedEndpoint(endpoint, *owner, connect_limit, &fd, &listener);
        status != kOk)
      return status;
  } else {
    if (status_t status = connectToEndpointWithin(endpoint, connect_limit, &fd); status != kOk)
      return status;
    if (status_t status = peerCredentials(fd.get(), &listener); status != kOk)
      return status;
  }
  *connection = sp<Connection>::make(endpoint, std::move(fd), timeout, listener.uid);
  return kOk;
}

void Connection::breakLocked() {
  // Shut down rather than only closed: a watcher's second descriptor would keep the socket
  // open, and the peer must learn that this connection (and what it held) is over.
  if (stream_ != nullptr)
    ::shutdown(stream_->fd(), SHUT_RDWR);
  stream_.reset();
  broken_.store(true, std::memory_order_release);
}

status_t Connection::transact(uint32_t handle, uint32_t code, const Parcel& data, uint32_t flags,
                              Parcel* reply, bool* sent) {
  std::lock_guard lock(mutex_);
  if (stream_ == nullptr) {
    *sent = false;
    reply->setFailure(kDeadObject);
    return kDeadObject;
  }
  *sent = true;
  if (data.dataSize() > wire::kMaxParcelBytes ||
      data.fileDescriptors().size() > wire::kMaxParcelDescriptors) {
    reply->setFailure(kTooLarge);
    return kTooLarge;
  }
  // On the stack: a call that carries descriptors allocates nothing more for them.
  std::array<int, wire::kMaxParcelDescriptors> numbers;
  const size_t count = data.fileDescriptors().size();
  for (size_t i = 0; i < count; ++i)
    numbers[i] = data.fileDescriptors()[i].get();
  const std::span<const int> descriptors(numbers.data(), count);

  const auto limit =
      code == kInterfaceQueryTransaction ? std::min(timeout_, kDescriptorQueryLimit) : timeout_;
  const auto deadline = Clock::now() + limit;
  const wire::FrameHeader request{.kind = wire::FrameKind::kTransaction,
                                  .length = 0,
                                  .target = handle,
                                  .code = code,
                                  .flags = flags};
  Frame answer;
  // A peer that closed an idle connection (it restarted, or ended, or was over a limit) is
  // found by the write, which then sends nothing: the caller may safely try a new one. That
  // costs no system call on a call that goes through, as a look before every write would.
  bool nothing_sent = true;
  status_t status = stream_->writeFrame(request, data.data(), descriptors, deadline, &nothing_sent);
  if (status == kDeadObject && nothing_sent)
    *sent = false;
  if (status == kOk)
    status = stream_->readFrame(t_reply_wait, deadline, &answer);
  // Nothing arrives between transactions, so input beyond this reply breaks the protocol;
  // it must not be taken for the next transaction's answer.
  if (status == kOk && (answer.header.kind != wire::FrameKind::kReply || stream_->holdsInput()))
    status = kBadParcel;
  if (status != kOk) {
    // Whatever happened, the stream is out of step: a late reply must never be taken as the
    // answer to a later transaction.
    breakLocked();
    reply->setFailure(status);
    return status;
  }

  const auto remote = static_cast<status_t>(answer.header.code);
  if (remote != kOk) {
    reply->setFailure(remote);  // a failure carries no descriptors: any that came are closed
    return remote;
  }
  reply->setData(std::move(answer.payload));
  reply->setFileDescriptors(std::move(answer.descriptors));
  return kOk;
}

status_t Connection::post(uint32_t handle, uint32_t code, const Parcel& data, uint32_t flags,
                          bool* sent, size_t* answers) {
  const OnewayCall call{code, &data};
  return post(handle, std::span<const OnewayCall>(&call, 1), flags, sent, answers);
}

status_t Connection::takeAnswersLocked(bool* sent, size_t* answers) {
  *answers = 0;
  *sent = false;
  if (stream_ == nullptr)
    return kDeadObject;
  for (size_t taken = 0; taken < kMostAnswersPerPost; ++taken) {
    std::optional<Frame> frame;
    if (const status_t status = stream_->receive(&frame); status != kOk) {
      // A peer that closed the connection has not seen these calls: they may go on a new one.
      breakLocked();
      if (status == kDeadObject)
        return kDeadObject;
      *sent = true;
      return status;
    }
    if (!frame.has_value())
      break;
    if (frame->header.kind != wire::FrameKind::kReply) {
      breakLocked();
      *sent = true;
      return kBadParcel;
    }
    ++*answers;
  }
  return kOk;
}

status_t Connection::post(uint32_t handle, std::span<const OnewayCall> calls, uint32_t flags,
                          bool* sent, size_t* answers) {
  std::lock_guard lock(mutex_);
  if (const status_t status = takeAnswersLocked(sent, answers); status != kOk)
    return status;
  *sent = true;
  for (const OnewayCall& call : calls) {
    if (call.data->dataSize() > wire::kMaxParcelBytes ||
        call.data->fileDescriptors().size() > wire::kMaxParcelDescriptors) {
      return kTooLarge;
    }
  }
  const auto deadline = Clock::now() + timeout_;
  // What a tryPost left unfinished goes first.
  status_t status = kOk;
  while (status == kOk && stream_->writing()) {
    switch (stream_->flush()) {
      case FrameStream::Flush::kDone:
        break;
      case FrameStream::Flush::kFull:
        status = waitForEvents(stream_->fd(), POLLOUT, deadline);
        break;
      case FrameStream::Flush::kFailed:
        status = kDeadObject;
        break;
    }
  }
  bool nothing_sent = status == kOk;
  // The calls leave in runs, each in as few writes as the socket takes: a run ends before a
  // call that carries descriptors, which must travel with its frame's first byte.
  size_t next = 0;
  while (status == kOk && next < calls.size()) {
    const std::vector<UniqueFd>& held = calls[next].data->fileDescriptors();
    std::array<int, wire::kMaxParcelDescriptors> numbers;
    for (size_t i = 0; i < held.size(); ++i)
      numbers[i] = held[i].get();
    batch_.clear();
    do {
      const OnewayCall& call = calls[next];
      (void)wire::appendFrame({.kind = wire::FrameKind::kTransaction,
                               .target = handle,
                               .code = call.code,
                               .flags = flags},
                              call.data->data(), &batch_);  // sizes checked above
      ++next;
    } while (next < calls.size() && calls[next].data->fileDescriptors().empty() &&
             batch_.size() < kMostBytesPerWrite);
    bool none = true;
    status = stream_->writeFrames(batch_, std::span<const int>(numbers.data(), held.size()),
                                  deadline, &none);
    nothing_sent = nothing_sent && none;
  }
  if (batch_.capacity() > kMostBytesPerWrite * 2)
    batch_ = std::vector<uint8_t>();
  if (status != kOk) {
    // Part of a frame may have gone out: the stream is out of step for good.
    breakLocked();
    if (status == kDeadObject && nothing_sent)
      *sent = false;
  }
  return status;
}

Connection::Attempt Connection::tryPost(uint32_t handle, uint32_t code, const Parcel& data,
                                        uint32_t flags, size_t* answers) {
  *answers = 0;
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock() || stream_ == nullptr || stream_->writing() ||
      !data.fileDescriptors().empty() || data.dataSize() > wire::kMaxParcelBytes) {
    return Attempt::kNotTaken;
  }
  // Bytes the peer has not read yet: it is busy, and the call joins the next write of many.
  int unread = 0;
  if (::ioctl(stream_->fd(), SIOCOUTQ, &unread) != 0 || unread != 0)
    return Attempt::kNotTaken;
  bool sent = false;
  if (takeAnswersLocked(&sent, answers) != kOk)
    return Attempt::kNotTaken;  // broken: a post on a new connection says what became of it
  ReplyFrame& output = stream_->nextOutput();
  (void)wire::appendFrame(
      {.kind = wire::FrameKind::kTransaction, .target = handle, .code = code, .flags = flags},
      data.data(), &output.bytes);  // its size checked above
  switch (stream_->flush()) {
    case FrameStream::Flush::kDone:
      return Attempt::kSent;
    case FrameStream::Flush::kFull:
      return Attempt::kUnfinished;
    case FrameStream::Flush::kFailed:
      break;
  }
  // The frame did not go out whole, and the peer drops a connection's partial frame when it
  // ends: the call may go again, on a new one.
  breakLocked();
  return Attempt::kNotTaken;
}

UniqueFd Connection::watchHandle() {
  std::lock_guard lock(mutex_);
  if (stream_ == nullptr)
    return UniqueFd();
  return UniqueFd(::fcntl(stream_->fd(), F_DUPFD_CLOEXEC, 0));
}

}  // namespace quenda
