// Status values of the quenda platform.
//
// Every fallible operation returns a status_t: 0 is success, negative values are named
// failures that callers pass on unchanged. The values are part of the wire format (a reply
// frame carries one), so they never change once released; docs/wire_format.md lists them.
#pragma once

#include <cstdint>

namespace quenda {

using status_t = int32_t;

inline constexpr status_t kOk = 0;
inline constexpr status_t kPermissionDenied = -1;      // caller may not do this
inline constexpr status_t kNameNotFound = -2;          // no such name or object handle
inline constexpr status_t kNoMemory = -12;             // an allocation or a table limit was refused
inline constexpr status_t kEndpointUnreachable = -13;  // a socket file's mode keeps us out
inline constexpr status_t kNameTaken = -17;            // another connection holds the name
inline constexpr status_t kTooManyFiles = -24;         // this process has no descriptor free
inline constexpr status_t kBadValue = -22;             // an argument is malformed
inline constexpr status_t kTooLarge = -27;             // a parcel or frame is over its limit
inline constexpr status_t kDeadObject = -32;           // the hosting process is gone
inline constexpr status_t kInvalidOperation = -38;     // not possible in this state
inline constexpr status_t kUnknownTransaction = -56;   // the object does not answer this code
inline constexpr status_t kNotEnoughData = -61;        // a read went past the end of a parcel
inline constexpr status_t kBadParcel = -74;            // malformed parcel bytes or frame
inline constexpr status_t kBadType = -84;              // a read asked for another entry type
inline constexpr status_t kTimedOut = -110;            // the peer did not answer in time
inline constexpr status_t kNoRegistry = -111;          // no registry answers at its address

// Short lower-case text for a status ("dead object"); never null. Unknown values give
// "unknown status".
const char* statusToString(status_t status);

}  // namespace quenda
