// Services that misbehave on purpose, for testing clients (registered with --broken):
//   demo.broken.empty      its descriptor is the empty string
//   demo.broken.oversized  its descriptor is longer than a reply may be, so the descriptor
//                          query fails (kTooLarge) although the object is alive
//   demo.broken.hang       answers the descriptor query, then never answers any other code
// The hanging handler sleeps on its connection's thread and touches nothing, so the process
// can still end at any time.
#pragma once

#include "quenda/local_object.h"
#include "quenda/ref_base.h"

namespace quenda::demo {

inline constexpr char kHangDescriptor[] = "quenda.demo.IHang";

sp<ServiceObject> makeEmptyDescriptorService();
sp<ServiceObject> makeOversizedDescriptorService();
sp<LocalObject> makeHangingService();

}  // namespace quenda::demo
