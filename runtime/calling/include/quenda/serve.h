// Serving objects from a program: with defaultServiceManager() and ServiceObject, all that a
// service's main needs. Objects are served from the moment the first one is handed to
// another process, on the runtime's threads (an event loop and a bounded pool of workers, at
// most half of them for one object; see runtime/server.h); handlers may ask
// callingIdentity() who sent the transaction they run. QUENDA_TRANSACTION_TIMEOUT_MS changes
// the 30 s limit on one transaction.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <utility>

#include "quenda/calling_identity.h"
#include "quenda/local_object.h"
#include "quenda/service_manager.h"
#include "quenda/status.h"

namespace quenda {

using TransactionTable = std::initializer_list<std::pair<const uint32_t, TransactionHandler>>;

// A ServiceObject from a descriptor (UTF-8 text) and its table of codes; a braced table
// cannot pass through sp<>::make's forwarding, so this is the short way to write one.
sp<ServiceObject> makeServiceObject(const char* descriptor, TransactionTable handlers);

// Starts serving this process's objects now rather than when the first is handed out.
[[nodiscard]] status_t startServing();

// A complete service:
//
//   int main() {
//     auto registry = quenda::defaultServiceManager();
//     if (registry == nullptr) return 1;
//     auto echo = quenda::makeServiceObject(
//         "example.IEcho", {{1, [](const quenda::Parcel& data, quenda::Parcel* reply) {
//                              reply->writeInt32(data.readInt32());
//                              return quenda::kOk;
//                            }}});
//     if (registry->addService(quenda::String16("example"), echo) != quenda::kOk) return 1;
//     return quenda::serveUntilSignalled();
//   }
//
// Its name stays registered while the process lives.
//
// Serves until SIGTERM or SIGINT arrives, then stops serving (waiting briefly for handlers
// still running) and returns 0, the exit status for main. ready, when given, runs once the
// signals are being caught: the moment to tell a supervisor that the service is up. Gives 1
// when the signals cannot be caught. REQUIRES: one caller at a time, on a thread of the
// program (the main thread, as a rule).
int serveUntilSignalled(const std::function<void()>& ready = {});

}  // namespace quenda
