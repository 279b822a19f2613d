// DescriptorProber: one non-blocking descriptor query per probe, a timerfd for the deadlines
// and for starting queued probes outside the registry's lock.
#include "registry/daemon/descriptor_prober.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <array>
#include <optional>
#include <span>
#include <utility>

#include "runtime/io/frame.h"
#include "runtime/io/unix_socket.h"

namespace quenda {
namespace {

using Clock = std::chrono::steady_clock;

// A descriptor reply is one short string; more than this is not an honest answer.
constexpr size_t kMaxAnswerBytes = 4096;

}  // namespace

DescriptorProber::DescriptorProber(EventLoop& loop, RegistryObject& registry, Options options)
    : loop_(loop), registry_(registry), options_(options) {}

DescriptorProber::~DescriptorProber() {
  for (auto& [fd, probe] : in_flight_)
    loop_.remove(fd);
  if (timer_.valid())
    loop_.remove(timer_.get());
}

status_t DescriptorProber::start() {
  timer_.reset(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
  if (!timer_.valid())
    return -errno;
  return loop_.add(timer_.get(), EPOLLIN, [this](uint32_t) { onTimer(); });
}

void DescriptorProber::describe(const String16& name, const ObjectAddress& address, uid_t owner) {
  std::deque<Request>& queue = waiting_[owner];
  if (queue.size() >= options_.max_waiting_per_user)
    return;  // the name keeps listing as not answered
  if (queue.empty())
    turns_.push_back(owner);
  queue.push_back({name, address, owner});
  armTimer();
}

void DescriptorProber::armTimer() {
  if (!timer_.valid())
    return;
  std::optional<Clock::time_point> next;
  if (!turns_.empty() && in_flight_.size() < options_.max_in_flight)
    next = Clock::now();
  for (const auto& [fd, probe] : in_flight_) {
    if (!next.has_value() || probe->deadline < *next)
      next = probe->deadline;
  }
  itimerspec spec{};
  if (next.has_value()) {
    const auto wait =
        std::max(std::chrono::nanoseconds(1), std::chrono::nanoseconds(*next - Clock::now()));
    spec.it_value.tv_sec = static_cast<time_t>(wait.count() / 1'000'000'000);
    spec.it_value.tv_nsec = static_cast<long>(wait.count() % 1'000'000'000);
  }
  ::timerfd_settime(timer_.get(), 0, &spec, nullptr);
}

void DescriptorProber::onTimer() {
  uint64_t expirations = 0;
  [[maybe_unused]] const ssize_t ignored = ::read(timer_.get(), &expirations, sizeof(expirations));
  const Clock::time_point now = Clock::now();
  std::vector<int> expired;
  for (const auto& [fd, probe] : in_flight_) {
    if (probe->deadline <= now)
      expired.push_back(fd);
  }
  for (int fd : expired)
    finish(fd, kTimedOut, {});
  startWaiting();
  armTimer();
}

void DescriptorProber::startWaiting() {
  while (!turns_.empty() && in_flight_.size() < options_.max_in_flight) {
    const uid_t owner = turns_.front();
    turns_.pop_front();
    std::deque<Request>& queue = waiting_[owner];
    Request request = std::move(queue.front());
    queue.pop_front();
    if (queue.empty())
      waiting_.erase(owner);
    else
      turns_.push_back(owner);
    launch(std::move(request));
  }
}

void DescriptorProber::launch(Request request) {
  UniqueFd socket;
  CallerIdentity listener;
  // No timeout: a full queue is kTimedOut at once, and a listener of another user is never
  // sent anything.
  status_t status = connectToOwnedEndpoint(request.address.endpoint, request.owner, std::nullopt,
                                           &socket, &listener);
  if (status == kOk) {
    const int flags = ::fcntl(socket.get(), F_GETFL);
    if (flags < 0 || ::fcntl(socket.get(), F_SETFL, flags | O_NONBLOCK) != 0)
      status = kDeadObject;
  }
  if (status == kOk) {
    // An empty transaction frame: it always fits in a fresh socket's buffer.
    std::array<uint8_t, wire::kFrameHeaderSize> frame;
    wire::encodeFrameHeader(
        {wire::FrameKind::kTransaction, 0, request.address.handle, kInterfaceQueryTransaction, 0},
        frame);
    if (::send(socket.get(), frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL) !=
        static_cast<ssize_t>(frame.size())) {
      status = kDeadObject;
    }
  }
  if (status != kOk) {
    registry_.setDescriptor(request.name, request.address,
                            status == kTimedOut ? kTimedOut : kDeadObject, {});
    return;
  }
  const int fd = socket.get();
  auto probe = std::make_unique<Probe>();
  probe->request = std::move(request);
  probe->socket = std::move(socket);
  probe->deadline = Clock::now() + options_.limit;
  if (loop_.add(fd, EPOLLIN, [this, fd](uint32_t) { onReadable(fd); }) != kOk) {
    registry_.setDescriptor(probe->request.name, probe->request.address, kDeadObject, {});
    return;
  }
  in_flight_.emplace(fd, std::move(probe));
}

void DescriptorProber::onReadable(int fd) {
  const auto found = in_flight_.find(fd);
  if (found == in_flight_.end())
    return;
  Probe& probe = *found->second;
  std::array<uint8_t, 1024> chunk;
  const ssize_t received = ::recv(fd, chunk.data(), chunk.size(), MSG_DONTWAIT);
  if (received < 0 && (errno == EAGAIN || errno == EINTR))
    return;
  if (received <= 0) {
    finish(fd, kDeadObject, {});
    return;
  }
  std::span<const uint8_t> input(chunk.data(), static_cast<size_t>(received));
  std::optional<Frame> frame;
  if (probe.decoder.decode(&input, &frame) != kOk ||
      probe.decoder.bufferedBytes() > kMaxAnswerBytes) {
    finish(fd, kBadParcel, {});
    return;
  }
  if (!frame.has_value())
    return;
  if (frame->header.kind != wire::FrameKind::kReply) {
    finish(fd, kBadParcel, {});
    return;
  }
  const auto status = static_cast<status_t>(frame->header.code);
  if (status != kOk || frame->payload.size() > kMaxAnswerBytes) {
    finish(fd, status != kOk ? status : kTooLarge, {});
    return;
  }
  Parcel reply;
  reply.setData(frame->payload);
  String16 descriptor;
  const status_t read = reply.readString16(&descriptor);
  finish(fd, read, read == kOk ? descriptor : String16());
}

void DescriptorProber::finish(int fd, status_t status, const String16& descriptor) {
  const auto found = in_flight_.find(fd);
  if (found == in_flight_.end())
    return;
  std::unique_ptr<Probe> probe = std::move(found->second);
  in_flight_.erase(found);
  loop_.remove(fd);
  registry_.setDescriptor(probe->request.name, probe->request.address, status, descriptor);
  startWaiting();
  armTimer();
}

}  // namespace quenda
