// IBinder: an object that answers numbered transactions, local or in another process.
//
// sendTransaction blocks until the reply is in. A non-zero status means the transaction
// failed; the reply then carries that status (Parcel::failure) so that printing it shows the
// failure. With kFlagOneway it returns once the request is on its way instead (see there).
// Implementations are safe to call from several threads.
#pragma once

#include <cstdint>

#include "quenda/parcel.h"
#include "quenda/ref_base.h"
#include "quenda/status.h"

namespace quenda {

// Every object answers this code with its interface descriptor: an empty data parcel, and a
// reply whose first entry is the descriptor as a UTF-16 string. The four bytes are '_NTF'.
inline constexpr uint32_t kInterfaceQueryTransaction = 0x5F4E5446;

// Every object may answer this code with a text dump of its state. The data parcel holds a
// descriptor to write the text into, then any number of UTF-16 strings (the dump's
// arguments), and no interface token; the reply is empty. An object without a dump handler
// answers kUnknownTransaction, as one from before this code did. The four bytes are '_DMP'.
inline constexpr uint32_t kDumpTransaction = 0x5F444D50;

// An object built from an interface definition answers this code with that definition: an
// empty data parcel, and a reply whose one entry is the definition's canonical text as a
// UTF-16 string. An object without one answers as it answers any code it does not know. The
// four bytes are '_DSC'.
inline constexpr uint32_t kDescribeTransaction = 0x5F445343;

// The serving process itself answers this code, for any of its objects, before the object
// sees it: the calls it served since the tracer's last request (quenda/call_trace.h). Only
// root and the process's own user may trace it; anyone else gets kPermissionDenied. The four
// bytes are '_TRC'.
inline constexpr uint32_t kTraceTransaction = 0x5F545243;

// A one-way transaction has no reply: a proxy returns once the frame is written (kOk, or the
// failure to send it), and the serving process runs it and answers nothing, whatever its
// status. One-way calls through one proxy travel on one connection of their own and run in
// the order they were sent, one at a time; a sender whose receiver falls behind waits for room
// in the socket, at most the transaction limit, then fails with kTimedOut. On a local object
// the call runs before sendTransaction returns. reply may be null.
inline constexpr uint32_t kFlagOneway = 0x01;

// Every flag this release knows. A serving process refuses a transaction with any other flag
// set with kBadValue, without running it, and a proxy sends none.
inline constexpr uint32_t kKnownTransactionFlags = kFlagOneway;

class LocalObject;

class IBinder : public virtual RefBase {
 public:
  [[nodiscard]] virtual status_t sendTransaction(uint32_t code, const Parcel& data, Parcel* reply,
                                                 uint32_t flags) = 0;

  // The address other processes use to reach this object. A local object is published in
  // its process's object directory by the first call.
  virtual ObjectAddress address() = 0;

  // This object when it lives in this process, else null.
  virtual LocalObject* localObject() { return nullptr; }
};

}  // namespace quenda
