// One client process of the event benchmark over D-Bus (bench/event_comparison.py), the
// counterpart of bench/event_peer.cc with the same commands and output, on the bus
// DBUS_SESSION_BUS_ADDRESS names: "listen COUNT" adds a match rule for the source's Changed
// signal, "add COUNT" calls its Add, "emit COUNT" its Emit.
#include <systemd/sd-bus.h>

#include <cstdio>
#include <cstring>

#include "dbus_event_names.h"
#include "event_log.h"

namespace {

using namespace quenda::bench;

int onChanged(sd_bus_message* signal, void* log, sd_bus_error*) {
  int32_t value = 0;
  if (sd_bus_message_read(signal, "i", &value) >= 0)
    static_cast<EventLog*>(log)->record(value);
  return 0;
}

// Serves the bus until count signals came or none came for kListenIdle.
int listen(sd_bus* bus, long count) {
  EventLog log;
  if (const int r = sd_bus_add_match(bus, nullptr, kDbusMatch, onChanged, &log); r < 0)
    return r;
  std::puts("ready");
  std::fflush(stdout);
  const uint64_t idle_us = std::chrono::microseconds(kListenIdle).count();
  while (log.size() < static_cast<size_t>(count)) {
    const int r = sd_bus_process(bus, nullptr);
    if (r < 0)
      return r;
    if (r == 0 && sd_bus_wait(bus, idle_us) <= 0)
      break;
  }
  log.print(stdout);
  return 0;
}

int call(sd_bus* bus, const char* method, int32_t argument, int32_t* value) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int r = sd_bus_call_method(bus, kDbusName, kDbusPath, kDbusInterface, method, &error, &reply, "i",
                             argument);
  if (r >= 0 && value != nullptr)
    r = sd_bus_message_read(reply, "i", value);
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  PeerCommand command{};
  if (!parsePeerCommand(argc, argv, &command)) {
    std::fprintf(stderr, "usage: dbus_event_peer listen|add|emit COUNT\n");
    return 2;
  }
  sd_bus* bus = nullptr;
  int r = sd_bus_open_user(&bus);
  if (r >= 0) {
    switch (command.kind) {
      case PeerCommand::Kind::kListen:
        r = listen(bus, command.count);
        break;
      case PeerCommand::Kind::kAdd:
        r = timeAdds(command.count, kAddGap,
                     [&](int32_t* value) { return call(bus, "Add", 1, value) >= 0; }) == 0
                ? 0
                : -EIO;
        break;
      case PeerCommand::Kind::kEmit:
        std::printf("%lld\n", static_cast<long long>(monotonicNs()));
        std::fflush(stdout);
        r = call(bus, "Emit", static_cast<int32_t>(command.count), nullptr);
        break;
    }
  }
  sd_bus_flush_close_unref(bus);
  if (r < 0) {
    std::fprintf(stderr, "dbus_event_peer: %s\n", std::strerror(-r));
    return 1;
  }
  return 0;
}
