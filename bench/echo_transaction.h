// The small transaction the transaction figures are made of: code 1 to the demo echo service
// with its interface token and i32 7, as `mardle call demo 1 i32 7` sends it, and the frames
// that carry it and its answer, for the raw ping-pong to move the same bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "quenda/parcel.h"

namespace quenda::bench {

inline constexpr char kEchoName[] = "demo";
inline constexpr char kEchoDescriptor[] = "quenda.demo.IEcho";
inline constexpr uint32_t kEchoCode = 1;
inline constexpr int32_t kEchoValue = 7;

// The request parcel, and the reply the echo service gives to it.
Parcel echoRequest();
Parcel echoReply();

// The whole transaction frame (header and payload) carrying echoRequest(), and the whole
// reply frame carrying echoReply().
std::vector<uint8_t> echoRequestFrame();
std::vector<uint8_t> echoReplyFrame();

}  // namespace quenda::bench
