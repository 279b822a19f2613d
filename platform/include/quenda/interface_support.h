// What the code quenda-idl generates from an interface definition relies on: how a server
// base turns a failed read of a call's entry into the status the caller gets. Header only;
// written for generated code, usable by hand.
#pragma once

#include "quenda/parcel.h"
#include "quenda/status.h"

namespace quenda::interface_support {

// The status a call gets for a parameter that did not read: an entry of another type is
// kBadType; a missing entry, malformed bytes or an unreachable object is kBadValue. kOk
// passes.
inline status_t callEntryStatus(status_t read_status) {
  if (read_status == kOk || read_status == kBadType)
    return read_status;
  return kBadValue;
}

// kBadValue when the call holds entries past its last parameter.
inline status_t endOfCall(const Parcel& data) {
  return data.readPosition() == data.dataSize() ? kOk : kBadValue;
}

}  // namespace quenda::interface_support
