// The status an object served on a serving loop returns to say that it holds the request and
// will answer it later (ServingCore::answerLater): the registry holds an event subscriber's
// request this way until there are events. It never travels; an object served anywhere else
// must not return it.
#pragma once

#include <cstdint>

namespace quenda {

inline constexpr int32_t kReplyLater = INT32_MIN + 7;

}  // namespace quenda
