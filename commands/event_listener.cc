// The listener's events and the wait for them. A signal handler and the listener's last event
// both only write a byte into a pipe (the handler's is async-signal-safe); the waiting thread
// polls the two read ends, so no event and no signal is missed between a check and a wait.
#include "commands/event_listener.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "commands/json_output.h"
#include "commands/value_render.h"
#include "idl/value_check.h"
#include "quenda/parcel_walk.h"
#include "quenda/string16.h"
#include "quenda/text_output.h"

namespace mardle {
namespace {

// A listener read by code answers the interface query with this.
constexpr char kUntypedDescriptor[] = "mardle.listener";

constexpr size_t kMaxHeldBytes = 1 << 20;

std::atomic<int> g_signal_write{-1};

void onTerminationSignal(int /*signal*/) {
  const int saved = errno;
  if (const int fd = g_signal_write.load(); fd >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(fd, &byte, 1);
  }
  errno = saved;
}

// The pipe the handler writes into; made once, for the process's life.
int signalReadEnd() {
  static const int read_end = [] {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
      return -1;
    g_signal_write.store(ends[1]);
    return ends[0];
  }();
  return read_end;
}

void makePipe(quenda::UniqueFd* read_end, quenda::UniqueFd* write_end) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
    return;
  *read_end = quenda::UniqueFd(ends[0]);
  *write_end = quenda::UniqueFd(ends[1]);
}

// Collects what a parcel prints, so that an event is one write.
class StringOutput final : public quenda::TextOutput {
 public:
  std::string text;
  void print(const char* chars, size_t length) override { text.append(chars, length); }
};

void printNow(const std::string& text) {
  quenda::aout.print(text.data(), text.size());
  // A listener in the background is read line by line as the events come.
  quenda::aout.flush();
}

// The method of definition the call is, with its arguments checked against its parameters;
// null when the call does not match the definition whole.
const quenda::idl::Method* decode(const quenda::idl::InterfaceDefinition& definition, uint32_t code,
                                  const quenda::Parcel& data,
                                  std::vector<quenda::ParcelValue>* values) {
  const quenda::idl::Method* method = definition.findMethod(code);
  if (method == nullptr || quenda::walkParcel(data, values) != quenda::kOk || values->empty() ||
      values->front().tag != quenda::EntryTag::kInterfaceToken ||
      values->front().text != quenda::String16(definition.name.c_str()).view() ||
      quenda::idl::checkFields(definition, method->parameters, *values, 1) != quenda::kOk)
    return nullptr;
  return method;
}

}  // namespace

EventListener::EventListener(std::optional<quenda::idl::InterfaceDefinition> definition, bool json,
                             std::optional<uint32_t> limit)
    : LocalObject(quenda::String16(definition ? definition->name.c_str() : kUntypedDescriptor)),
      definition_(std::move(definition)),
      json_(json),
      limit_(limit) {
  makePipe(&done_read_, &done_write_);
}

uint32_t EventListener::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

quenda::status_t EventListener::onTransaction(uint32_t code, const quenda::Parcel& data,
                                              quenda::Parcel* /*reply*/, uint32_t /*flags*/) {
  std::lock_guard lock(mutex_);
  // Past the limit the listener is done: mardle is on its way out, and a line more would
  // break the count a script relies on.
  if (limit_.has_value() && received_ >= *limit_)
    return quenda::kOk;
  const std::string text = eventText(code, data);
  // A service that floods events before it replies holds no more than kMaxHeldBytes here;
  // past that the events are printed at once, ahead of the Result line.
  if (open_ || held_.size() + text.size() > kMaxHeldBytes) {
    printNow(held_ + text);
    held_.clear();
  } else {
    held_ += text;
  }
  ++received_;
  if (limit_.has_value() && received_ == *limit_ && done_write_.valid()) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(done_write_.get(), &byte, 1);
  }
  return quenda::kOk;
}

void EventListener::open() {
  std::lock_guard lock(mutex_);
  open_ = true;
  // Flushed even with nothing held: the Result line is due before mardle starts waiting.
  printNow(held_);
  held_.clear();
}

std::string EventListener::eventText(uint32_t code, const quenda::Parcel& data) const {
  std::vector<quenda::ParcelValue> values;
  const quenda::idl::Method* method =
      definition_.has_value() ? decode(*definition_, code, data, &values) : nullptr;
  if (json_) {
    JsonWriter json;
    json.beginObject();
    if (method != nullptr) {
      json.key("event");
      json.string(method->name);
    }
    json.key("code");
    json.number(code);
    if (method != nullptr) {
      json.key("arguments");
      writeJsonFields(json, *definition_, method->parameters, values, 1);
    } else {
      json.key("data");
      writeJsonParcel(json, data);
    }
    json.endObject();
    return json.text() + "\n";
  }
  if (method != nullptr)
    return "Event: " + method->name + "(" +
           fieldsText(*definition_, method->parameters, values, 1) + ")\n";
  StringOutput out;
  out << "Event: " << static_cast<unsigned int>(code) << " ";
  data.print(out, 0);
  out << "\n";
  return out.text;
}

void catchTerminationSignals() {
  if (signalReadEnd() < 0)
    return;
  struct sigaction action {};
  action.sa_handler = onTerminationSignal;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGINT, SIGTERM})
    ::sigaction(signal, &action, nullptr);
}

ListenEnd listenForEvents(const EventListener& listener, std::chrono::milliseconds timeout) {
  std::array<pollfd, 2> watched = {
      {{listener.doneDescriptor(), POLLIN, 0}, {signalReadEnd(), POLLIN, 0}}};
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int wait_ms = -1;
    if (timeout.count() > 0) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0)
        return ListenEnd::kTimeout;
      wait_ms = static_cast<int>(std::min<int64_t>(left.count(), 1'000'000));
    }
    const int ready = ::poll(watched.data(), watched.size(), wait_ms);
    if (ready < 0 && errno != EINTR)
      return ListenEnd::kSignal;
    if (watched[0].revents != 0)
      return ListenEnd::kCount;
    if (watched[1].revents != 0)
      return ListenEnd::kSignal;
  }
}

}  // namespace mardle
