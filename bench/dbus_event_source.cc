// The event benchmark's source over D-Bus (bench/event_comparison.py), the counterpart of
// bench/event_source.cc: an sd-bus service on the bus DBUS_SESSION_BUS_ADDRESS names that owns
// org.quenda.bench.Events, whose Add(i) -> i and Emit(i) emit the signal Changed(i) as the
// other's add and emit call their listeners. Prints "ready" once it owns the name.
#include <systemd/sd-bus.h>

#include <cstdio>
#include <cstring>

#include "dbus_event_names.h"

namespace {

using namespace quenda::bench;

int32_t counter = 0;

int changed(sd_bus* bus, int32_t value) {
  return sd_bus_emit_signal(bus, kDbusPath, kDbusInterface, "Changed", "i", value);
}

int add(sd_bus_message* call, void*, sd_bus_error*) {
  int32_t amount = 0;
  if (const int r = sd_bus_message_read(call, "i", &amount); r < 0)
    return r;
  counter += amount;
  if (const int r = changed(sd_bus_message_get_bus(call), counter); r < 0)
    return r;
  return sd_bus_reply_method_return(call, "i", counter);
}

int emit(sd_bus_message* call, void*, sd_bus_error*) {
  int32_t count = 0;
  if (const int r = sd_bus_message_read(call, "i", &count); r < 0)
    return r;
  for (int32_t i = 1; i <= count; ++i)
    if (const int r = changed(sd_bus_message_get_bus(call), i); r < 0)
      return r;
  return sd_bus_reply_method_return(call, "");
}

const sd_bus_vtable kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Add", "i", "i", add, 0),
    SD_BUS_METHOD("Emit", "i", "", emit, 0),
    SD_BUS_SIGNAL("Changed", "i", 0),
    SD_BUS_VTABLE_END,
};

}  // namespace

int main() {
  sd_bus* bus = nullptr;
  int r = sd_bus_open_user(&bus);
  if (r >= 0)
    r = sd_bus_add_object_vtable(bus, nullptr, kDbusPath, kDbusInterface, kVtable, nullptr);
  if (r >= 0)
    r = sd_bus_request_name(bus, kDbusName, 0);
  if (r < 0) {
    std::fprintf(stderr, "dbus_event_source: %s\n", std::strerror(-r));
    sd_bus_flush_close_unref(bus);
    return 1;
  }
  std::puts("ready");
  std::fflush(stdout);
  // Until the bus goes or a signal ends the process.
  while ((r = sd_bus_process(bus, nullptr)) >= 0)
    if (r == 0 && sd_bus_wait(bus, UINT64_MAX) < 0)
      break;
  sd_bus_flush_close_unref(bus);
  return 0;
}
