// The intent receiver: takes one intent record and answers with its fields, each as a
// name followed by its value, so that a printed reply reads as a table. Its interface is
// intent.qi, whose bytes are those mardle's intent grammar has always written:
//   1 deliver(intent record) -> s16 "action", value; s16 "data", value; s16 "type", value;
//                               s16 "launchFlags", i32; s16 "component", value;
//                               s16 "categories", i32 count, count s16
// where a text value is s16, or i32 -1 when absent. A malformed record is refused before the
// handler runs (docs/interfaces.md, "How a call is checked"). Stateless, so safe on any
// thread.
#pragma once

#include <cstdint>

#include "quenda/local_object.h"
#include "quenda/ref_base.h"

namespace quenda::demo {

inline constexpr char kIntentReceiverDescriptor[] = "quenda.demo.IIntentReceiver";
inline constexpr uint32_t kIntentDeliver = 1;

sp<LocalObject> makeIntentReceiver();

}  // namespace quenda::demo
