// Trace sessions on the loop: an eventfd that a buffer's first call wakes, and one timer that
// ticks while any session is open, to answer held requests whose wait is over and end the
// sessions nobody asks for any more.
#include "runtime/serving/trace_sessions.h"

#include <errno.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "quenda/parcel.h"

namespace quenda {
namespace {

// How often held requests and idle sessions are looked at: a bound on how late either ends.
constexpr std::chrono::milliseconds kTick{100};

bool mayTrace(uid_t caller, uid_t owner) {
  return caller == 0 || caller == owner;
}

// The registry's share rule (registry/shared_quota.h) for the sessions: a user other than
// root may hold at most half of what the others leave free, so the service's own user can
// never take the last session from root's monitor; root is bounded by the total alone.
bool mayOpenAnother(uid_t caller, size_t held_by_caller, size_t held, size_t max_sessions) {
  if (held >= max_sessions)
    return false;
  if (caller == 0)
    return true;
  const size_t left_by_others = max_sessions - (held - held_by_caller);
  return held_by_caller + 1 <= left_by_others / 2;
}

}  // namespace

TraceSessions::TraceSessions(EventLoop& loop, Options options, Answer answer)
    : loop_(loop), options_(options), answer_(std::move(answer)) {}

TraceSessions::~TraceSessions() {
  for (const auto& [id, session] : sessions_)
    CallTrace::detach(session.buffer.get());
  if (wake_ != nullptr && wake_->valid())
    loop_.remove(wake_->get());
  if (tick_.valid())
    loop_.remove(tick_.get());
}

status_t TraceSessions::start() {
  if (tick_.valid())
    return kOk;
  auto wake = std::make_shared<UniqueFd>(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  UniqueFd tick(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
  if (!wake->valid() || !tick.valid())
    return -errno;
  if (const status_t status = loop_.add(wake->get(), EPOLLIN, [this](uint32_t) { onWake(); });
      status != kOk) {
    return status;
  }
  if (const status_t status = loop_.add(tick.get(), EPOLLIN, [this](uint32_t) { onTick(); });
      status != kOk) {
    loop_.remove(wake->get());
    return status;
  }
  wake_ = std::move(wake);
  tick_ = std::move(tick);
  return kOk;
}

bool TraceSessions::onRequest(const CallerIdentity& caller, std::span<const uint8_t> payload,
                              status_t* status, std::vector<uint8_t>* reply) {
  reply->clear();
  if (!mayTrace(caller.uid, options_.owner)) {
    *status = kPermissionDenied;
    return false;
  }
  Parcel data;
  data.setData(payload);
  TraceRequest request;
  if (*status = readTraceRequest(data, &request); *status != kOk)
    return false;

  auto found = sessions_.find(request.session);
  if (found != sessions_.end() && found->second.uid != caller.uid && caller.uid != 0)
    found = sessions_.end();  // the owner's session is not its own to read
  if (found == sessions_.end()) {
    const size_t held_by_caller = static_cast<size_t>(
        std::count_if(sessions_.begin(), sessions_.end(),
                      [&](const auto& entry) { return entry.second.uid == caller.uid; }));
    if (!mayOpenAnother(caller.uid, held_by_caller, sessions_.size(), options_.max_sessions) ||
        start() != kOk) {
      *status = kNoMemory;
      return false;
    }
    const uint64_t id = next_session_++;
    std::weak_ptr<UniqueFd> wake = wake_;
    Session session;
    session.uid = caller.uid;
    session.connection = caller.connection;
    session.buffer = std::make_shared<TraceBuffer>(
        options_.buffer_calls, request.payload, request.object, [wake] {
          if (const std::shared_ptr<UniqueFd> fd = wake.lock()) {
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = ::write(fd->get(), &one, sizeof(one));
          }
        });
    session.deadline = Clock::now() + options_.idle;
    CallTrace::attach(session.buffer);
    found = sessions_.emplace(id, std::move(session)).first;
    setTicking(true);
    *reply = takeBatch(id, found->second);
    return false;
  }

  Session& session = found->second;
  session.connection = caller.connection;
  if (session.held != 0)
    answerHeld(found->first, session);  // a request left behind on another connection
  if (request.wait_ms > 0 && session.buffer->armWake()) {
    session.held = caller.connection;
    session.deadline =
        Clock::now() + std::min(options_.hold, std::chrono::milliseconds(request.wait_ms));
    return true;
  }
  *reply = takeBatch(found->first, session);
  session.deadline = Clock::now() + options_.idle;
  return false;
}

std::vector<uint8_t> TraceSessions::takeBatch(uint64_t id, Session& session) {
  TraceBatch batch;
  session.buffer->take(kMaxTraceBatchCalls, &batch);
  batch.session = id;
  Parcel reply;
  writeTraceBatch(batch, &reply);
  const std::span<const uint8_t> bytes = reply.data();
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

void TraceSessions::answerHeld(uint64_t id, Session& session) {
  const uint64_t connection = std::exchange(session.held, 0);
  session.deadline = Clock::now() + options_.idle;
  const std::vector<uint8_t> reply = takeBatch(id, session);
  answer_(connection, kOk, reply);
}

void TraceSessions::end(std::map<uint64_t, Session>::iterator session) {
  CallTrace::detach(session->second.buffer.get());
  sessions_.erase(session);
  if (sessions_.empty())
    setTicking(false);
}

void TraceSessions::onDisconnect(uint64_t connection) {
  for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
    if (it->second.held == connection || it->second.connection == connection) {
      end(it);
      return;
    }
  }
}

// Answering may let the tracer's next request in at once (one it sent ahead), which comes
// back here: the sessions to answer are chosen first and looked up again each.
void TraceSessions::onWake() {
  uint64_t count = 0;
  [[maybe_unused]] const ssize_t read = ::read(wake_->get(), &count, sizeof(count));
  std::vector<uint64_t> ready;
  for (auto& [id, session] : sessions_) {
    // A buffer that woke us has calls; one still armed has none.
    if (session.held != 0 && !session.buffer->armWake())
      ready.push_back(id);
  }
  for (const uint64_t id : ready) {
    if (const auto found = sessions_.find(id); found != sessions_.end() && found->second.held != 0)
      answerHeld(id, found->second);
  }
}

void TraceSessions::onTick() {
  uint64_t expirations = 0;
  [[maybe_unused]] const ssize_t read = ::read(tick_.get(), &expirations, sizeof(expirations));
  const Clock::time_point now = Clock::now();
  std::vector<uint64_t> due;
  for (const auto& [id, session] : sessions_) {
    if (now >= session.deadline)
      due.push_back(id);
  }
  for (const uint64_t id : due) {
    const auto found = sessions_.find(id);
    if (found == sessions_.end() || now < found->second.deadline)
      continue;
    if (found->second.held != 0)
      answerHeld(id, found->second);
    else
      end(found);
  }
}

void TraceSessions::setTicking(bool ticking) {
  if (ticking == ticking_)
    return;
  itimerspec spec{};
  if (ticking) {
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(kTick).count();
    spec.it_interval.tv_sec = nanoseconds / 1'000'000'000;
    spec.it_interval.tv_nsec = nanoseconds % 1'000'000'000;
    spec.it_value = spec.it_interval;
  }
  if (::timerfd_settime(tick_.get(), 0, &spec, nullptr) == 0)
    ticking_ = ticking;
}

}  // namespace quenda
