// The transaction codes and descriptors of the runtime tests' helper service, shared by the
// helper program and the tests that call it.
#pragma once

#include <cstdint>

namespace quenda::test_support {

inline constexpr char kEchoDescriptor[] = "test.IEcho";
inline constexpr char kChildDescriptor[] = "test.IChild";
inline constexpr char kCallbackDescriptor[] = "test.ICallback";

// Replies with every entry after the interface token, byte for byte.
inline constexpr uint32_t kEcho = 1;
// Replies i32 uid, i32 pid of the caller, i32 1 when it came over a connection.
inline constexpr uint32_t kWhoIsCalling = 2;
// Prints "waiting", then blocks until kRelease (at most 30 s); replies i32 1 if released.
inline constexpr uint32_t kWaitForRelease = 3;
inline constexpr uint32_t kRelease = 4;
// Prints "hanging" and never replies.
inline constexpr uint32_t kNeverAnswer = 5;
// Reads an object and sends it kEcho with kCallbackDescriptor as token; replies with its
// reply.
inline constexpr uint32_t kCallBack = 6;
// Replies with the same object of this process twice.
inline constexpr uint32_t kGiveChild = 7;
// Replies with a parcel over the size limit.
inline constexpr uint32_t kOversizedReply = 8;
// Reads i32 milliseconds, sleeps that long, then replies like kEcho with what follows.
inline constexpr uint32_t kAnswerLate = 9;

}  // namespace quenda::test_support
