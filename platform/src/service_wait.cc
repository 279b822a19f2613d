// Waiting for a name: look it up, then follow the registry's name events until it is
// registered or the time is up. Each poll asks the registry to hold the request for at most
// a few seconds (the registry's typed view keeps it inside the transaction limit). Against a
// registry without events the lookup is repeated instead.
#include <algorithm>
#include <chrono>
#include <thread>

#include "quenda/service_manager.h"
#include "quenda/transaction_limit.h"

namespace quenda {
namespace {

using Clock = std::chrono::steady_clock;

// The longest one poll is held by the registry.
constexpr std::chrono::milliseconds kLongestPoll{5'000};
// How often a registry without events is asked again.
constexpr std::chrono::milliseconds kLookupInterval{50};

}  // namespace

status_t IServiceManager::waitForService(const String16& name, std::chrono::milliseconds timeout,
                                         sp<IBinder>* object) {
  *object = nullptr;
  const Clock::time_point deadline =
      Clock::now() + std::min(timeout, std::chrono::milliseconds(kNoTransactionLimit));
  // The current event number first, so that a registration between the lookup and the
  // first poll is not missed.
  std::optional<uint64_t> after;
  NameEventBatch batch;
  status_t events = readNameEvents(std::nullopt, std::chrono::milliseconds(0), &batch);
  if (events == kOk)
    after = batch.last;
  else if (events != kUnknownTransaction)
    return events;
  bool look = true;
  while (true) {
    if (look) {
      sp<IBinder> found;
      if (const status_t status = lookupService(name, &found); status != kOk)
        return status;
      if (found != nullptr) {
        *object = std::move(found);
        return kOk;
      }
    }
    const Clock::time_point now = Clock::now();
    if (now >= deadline)
      return kTimedOut;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    if (!after.has_value()) {
      std::this_thread::sleep_for(std::min(left, kLookupInterval));
      continue;
    }
    if (const status_t status = readNameEvents(after, std::min(left, kLongestPoll), &batch);
        status != kOk)
      return status;
    after = batch.last;
    // Only a registration of this name (or events lost on the way) is worth a lookup.
    look = batch.lost ||
           std::any_of(batch.events.begin(), batch.events.end(), [&](const NameEvent& event) {
             return event.kind == NameEventKind::kRegistered && event.name == name;
           });
  }
}

sp<IBinder> IServiceManager::waitForService(const String16& name,
                                            std::chrono::milliseconds timeout) {
  sp<IBinder> object;
  static_cast<void>(waitForService(name, timeout, &object));
  return object;
}

}  // namespace quenda
