// DescriptorProber: one non-blocking descriptor query per probe, written and read through the
// probe's frame stream, a timerfd for the deadlines and for starting queued probes outside the
// registry's lock.
#include "registry/daemon/descriptor_prober.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <optional>
#include <utility>

#include "runtime/io/frame.h"
#include "runtime/io/unix_socket.h"

namespace quenda {
namespace {

// A descriptor reply is one short string; more than this is not an honest answer.
constexpr size_t kMaxAnswerBytes = 4096;

}  // namespace

DescriptorProber::Probe::Probe(Request asked, UniqueFd socket, Clock::time_point until)
    : request(std::move(asked)), stream(std::move(socket), 0), deadline(until) {}

DescriptorProber::DescriptorProber(EventLoop& loop, RegistryObject& registry, Options options)
    : loop_(loop), registry_(registry), options_(options) {}

// Unregisters every in-flight socket and the timer, so the loop keeps no callback that captures
// this destroyed prober.
DescriptorProber::~DescriptorProber() {
  for (auto& [fd, probe] : in_flight_)
    loop_.remove(fd);
  if (timer_.valid())
    loop_.remove(timer_.get());
}

status_t DescriptorProber::start() {
  // Until this succeeds, armTimer does nothing, so describe only queues requests.
  timer_.reset(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
  if (!timer_.valid())
    return -errno;
  return loop_.add(timer_.get(), EPOLLIN, [this](uint32_t) { onTimer(); });
}

void DescriptorProber::describe(const String16& name, const ObjectAddress& address, uid_t owner) {
  // operator[] makes an empty queue for a user not yet seen. A full queue is never empty, so
  // returning early leaves no empty entry behind.
  std::deque<Request>& queue = waiting_[owner];
  if (queue.size() >= options_.max_waiting_per_user)
    return;  // the name keeps listing as not answered
  // A user joins turns_ only when its queue goes from empty to non-empty, so each user appears
  // there at most once.
  if (queue.empty())
    turns_.push_back(owner);
  queue.push_back({name, address, owner});
  // The probe is not launched here. The timer is set for now, so launch happens on the loop's next
  // turn, outside the caller's context.
  armTimer();
}

void DescriptorProber::armTimer() {
  if (!timer_.valid())
    return;
  std::optional<Clock::time_point> next;
  // If requests wait and a slot is free, the timer fires now. Otherwise it fires at the earliest
  // in-flight deadline: with deadlines at +100 ms and +300 ms, that is +100 ms.
  if (!turns_.empty() && in_flight_.size() < options_.max_in_flight)
    next = Clock::now();
  for (const auto& [fd, probe] : in_flight_) {
    if (!next.has_value() || probe->deadline < *next)
      next = probe->deadline;
  }
  itimerspec spec{};
  if (next.has_value()) {
    // A past deadline gives a negative wait, and a zero it_value would disarm the timer, so the
    // wait is clamped to 1 ns. When next is empty, spec stays all zero and the timer is disarmed.
    const auto wait =
        std::max(std::chrono::nanoseconds(1), std::chrono::nanoseconds(*next - Clock::now()));
    // Worked example: a wait of 1'500'000'000 ns becomes tv_sec 1 and tv_nsec 500'000'000.
    spec.it_value.tv_sec = static_cast<time_t>(wait.count() / 1'000'000'000);
    spec.it_value.tv_nsec = static_cast<long>(wait.count() % 1'000'000'000);
  }
  ::timerfd_settime(timer_.get(), 0, &spec, nullptr);
}

void DescriptorProber::onTimer() {
  uint64_t expirations = 0;
  [[maybe_unused]] const ssize_t ignored = ::read(timer_.get(), &expirations, sizeof(expirations));
  const Clock::time_point now = Clock::now();
  // Expired probes are collected first because finish erases from in_flight_, which would break
  // this iteration.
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
  // Users take turns. A user with requests left goes to the back: with A holding 3 requests and B
  // holding 1, the launch order is A, B, A, A.
  while (!turns_.empty() && in_flight_.size() < options_.max_in_flight) {
    const uid_t owner = turns_.front();
    turns_.pop_front();
    std::deque<Request>& queue = waiting_[owner];
    Request request = std::move(queue.front());
    queue.pop_front();
    // The empty queue is erased so that the user's next describe puts it back into turns_.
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
    // The socket is made non-blocking so that reads from the loop never stall it.
    const int flags = ::fcntl(socket.get(), F_GETFL);
    if (flags < 0 || ::fcntl(socket.get(), F_SETFL, flags | O_NONBLOCK) != 0)
      status = kDeadObject;
  }
  if (status != kOk) {
    // A full listener queue is recorded as kTimedOut; every other failure is recorded as
    // kDeadObject.
    registry_.setDescriptor(request.name, request.address,
                            status == kTimedOut ? kTimedOut : kDeadObject, {});
    return;
  }
  const int fd = socket.get();
  const Clock::time_point now = Clock::now();
  auto probe = std::make_unique<Probe>(std::move(request), std::move(socket), now + options_.limit);
  // An empty transaction frame: it always fits in a fresh socket's buffer, so the write never
  // waits (its deadline has passed as it starts).
  if (probe->stream.writeFrame({.kind = wire::FrameKind::kTransaction,
                                .target = probe->request.address.handle,
                                .code = kInterfaceQueryTransaction},
                               {}, {}, now) != kOk ||
      loop_.add(fd, EPOLLIN, [this, fd](uint32_t) { onReadable(fd); }) != kOk) {
    // If the query write or the loop registration fails, the name is recorded as kDeadObject and
    // the probe is destroyed on return.
    registry_.setDescriptor(probe->request.name, probe->request.address, kDeadObject, {});
    return;
  }
  in_flight_.emplace(fd, std::move(probe));
}

void DescriptorProber::onReadable(int fd) {
  const auto found = in_flight_.find(fd);
  // Nothing is done if the probe was already finished, for example by its deadline.
  if (found == in_flight_.end())
    return;
  FrameStream& stream = found->second->stream;
  std::optional<Frame> frame;
  const status_t received = stream.receive(&frame);
  if (received == kDeadObject) {
    finish(fd, kDeadObject, {});
    return;
  }
  // A peer that buffers more than kMaxAnswerBytes without completing a frame is cut off with
  // kBadParcel.
  if (received != kOk || stream.bufferedBytes() > kMaxAnswerBytes) {
    finish(fd, kBadParcel, {});
    return;
  }
  // No whole frame has arrived yet, so it waits for the next readability.
  if (!frame.has_value())
    return;
  if (frame->header.kind != wire::FrameKind::kReply) {
    finish(fd, kBadParcel, {});
    return;
  }
  // The reply's header code carries the peer's status, which is passed on as is. An OK reply with
  // an oversized payload becomes kTooLarge.
  const auto status = static_cast<status_t>(frame->header.code);
  if (status != kOk || frame->payload.size() > kMaxAnswerBytes) {
    finish(fd, status != kOk ? status : kTooLarge, {});
    return;
  }
  Parcel reply;
  reply.setData(frame->payload);
  String16 descriptor;
  const status_t read = reply.readString16(&descriptor);
  // When the string cannot be read, its status is recorded with an empty descriptor.
  finish(fd, read, read == kOk ? descriptor : String16());
}

void DescriptorProber::finish(int fd, status_t status, const String16& descriptor) {
  const auto found = in_flight_.find(fd);
  if (found == in_flight_.end())
    return;
  // The probe is taken out of the map and the loop before the registry is told. Afterwards the
  // freed slot is refilled and the timer rescheduled.
  std::unique_ptr<Probe> probe = std::move(found->second);
  in_flight_.erase(found);
  loop_.remove(fd);
  registry_.setDescriptor(probe->request.name, probe->request.address, status, descriptor);
  startWaiting();
  armTimer();
}

}  // namespace quenda
