// The object mardle hands out for a parameter of an interface type ("@") or for the keyword
// "listener": every call it receives is one line on standard output, "Event: NAME(ARG=VALUE,
// ...)" decoded by the listener's definition, or the code and the parcel as they are when
// there is none or the call does not match it; under --json one JSON object per line.
// After the call that handed it out, listenForEvents waits for them.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "base/unique_fd.h"
#include "idl/interface_definition.h"
#include "quenda/local_object.h"

namespace mardle {

class EventListener final : public quenda::LocalObject {
 public:
  // definition: the listener's interface (its name is the descriptor), or none for calls
  // read by code. limit: how many events are printed before the listener counts itself done
  // (none: no limit).
  EventListener(std::optional<quenda::idl::InterfaceDefinition> definition, bool json,
                std::optional<uint32_t> limit);

  // The events received so far (up to the limit).
  uint32_t received() const;
  // Prints the events held back so far, and every later one as it comes: events that come
  // before the call's reply was printed wait for it, so that the Result line comes first.
  void open();
  // The read end of a pipe that becomes readable once the limit was reached; invalid when the
  // pipe could not be made (the wait then ends only by timeout or signal).
  int doneDescriptor() const { return done_read_.get(); }

 protected:
  quenda::status_t onTransaction(uint32_t code, const quenda::Parcel& data, quenda::Parcel* reply,
                                 uint32_t flags) override;

 private:
  std::string eventText(uint32_t code, const quenda::Parcel& data) const;

  const std::optional<quenda::idl::InterfaceDefinition> definition_;
  const bool json_;
  const std::optional<uint32_t> limit_;
  quenda::UniqueFd done_read_;
  quenda::UniqueFd done_write_;
  // Events may arrive on several serving threads at once: one line at a time, and the count
  // never passes the limit.
  mutable std::mutex mutex_;
  uint32_t received_ = 0;
  bool open_ = false;
  std::string held_;
};

// How the listening after the call ended.
enum class ListenEnd { kCount, kSignal, kTimeout };

// Waits until listener reached its limit, SIGINT or SIGTERM arrived, or timeout passed (zero:
// no limit). The signals are caught from the moment catchTerminationSignals() was called.
ListenEnd listenForEvents(const EventListener& listener, std::chrono::milliseconds timeout);

// Catches SIGINT and SIGTERM from now on, so that they end listenForEvents rather than the
// process; called before the call that hands out the listener, whose events may start at once.
void catchTerminationSignals();

}  // namespace mardle
