// The counter service: one shared 32-bit counter that every client sees. Lock-free (an
// atomic), so concurrent calls never lose an update; it wraps around on overflow. Its
// interface is counter.qi; the codes here are the same, for callers that write parcels by
// hand.
//   1 increment()       -> i32 the new value
//   2 add(i32 amount)   -> i32 the new value
//   3 get()             -> i32 the value
// Its dump shows the value and the calls served.
#pragma once

#include <cstdint>

#include "quenda/local_object.h"
#include "quenda/ref_base.h"

namespace quenda::demo {

inline constexpr char kCounterDescriptor[] = "quenda.demo.ICounter";
inline constexpr uint32_t kCounterIncrement = 1;
inline constexpr uint32_t kCounterAdd = 2;
inline constexpr uint32_t kCounterGet = 3;

sp<LocalObject> makeCounterService();

}  // namespace quenda::demo
