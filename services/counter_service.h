// The counter service: one shared 32-bit counter that every client sees. Lock-free (an
// atomic), so concurrent calls never lose an update; it wraps around on overflow. Its
// interface is counter.qi; the codes here are the same, for callers that write parcels by
// hand.
//   1 increment()       -> i32 the new value
//   2 add(i32 amount)   -> i32 the new value
//   3 get()             -> i32 the value
//   4 subscribe(ICounterListener listener)
//   5 unsubscribe(ICounterListener listener)
// On every change it calls each listener's changed(i32 value) (code 1) one way, through a
// CallbackSet: a slow or stopped listener never holds up the counter or the others. Its dump
// shows the value, the calls served, the listeners held and the listeners dropped for
// falling behind.
#pragma once

#include <cstdint>

#include "quenda/local_object.h"
#include "quenda/ref_base.h"

namespace quenda::demo {

inline constexpr char kCounterDescriptor[] = "quenda.demo.ICounter";
inline constexpr uint32_t kCounterIncrement = 1;
inline constexpr uint32_t kCounterAdd = 2;
inline constexpr uint32_t kCounterGet = 3;
inline constexpr uint32_t kCounterSubscribe = 4;
inline constexpr uint32_t kCounterUnsubscribe = 5;
inline constexpr char kCounterListenerDescriptor[] = "quenda.demo.ICounterListener";
inline constexpr uint32_t kCounterListenerChanged = 1;

sp<LocalObject> makeCounterService();

}  // namespace quenda::demo
