// Waiting for a name: look it up, then follow the registry's name events until it is
// registered or the time is up. Each poll asks the registry to hold the request for at most
// a few seconds and at most half the transaction limit, so a quiet registry is never taken
// for a stalled one. Against a registry without events the lookup is repeated instead.
#include <stdlib.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <thread>

#include "base/defaults.h"
#include "quenda/service_manager.h"
#include "quenda/transaction_limit.h"

namespace quenda {
namespace {

using Clock = std::chrono::steady_clock;

// The longest one poll is held by the registry.
constexpr std::chrono::milliseconds kLongestPoll{5'000};
// How often a registry without events is asked again.
constexpr std::chrono::milliseconds kLookupInterval{50};

// The limit a transaction of this process runs under: the program's own, else the
// environment's, else the default (as the runtime reads them).
std::chrono::milliseconds transactionLimit() {
  if (const std::optional<std::chrono::milliseconds> own = transactionTimeLimit())
    return *own;
  if (const char* text = ::secure_getenv(defaults::kTransactionTimeoutVariable)) {
    int64_t value = 0;
    const char* end = text + std::strlen(text);
    const auto [rest, error] = std::from_chars(text, end, value);
    if (error == std::errc() && rest == end && value > 0 &&
        value <= defaults::kLongestTimeLimit.count())
      return std::chrono::milliseconds(value);
  }
  return defaults::kTransactionTimeout;
}

}  // namespace

status_t IServiceManager::waitForService(const String16& name, std::chrono::milliseconds timeout,
                                         sp<IBinder>* object) {
  *object = nullptr;
  const Clock::time_point deadline =
      Clock::now() + std::min(timeout, std::chrono::milliseconds(kNoTransactionLimit));
  const std::chrono::milliseconds longest_poll =
      std::clamp(transactionLimit() / 2, std::chrono::milliseconds(1), kLongestPoll);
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
    if (const status_t status = readNameEvents(after, std::min(left, longest_poll), &batch);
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
