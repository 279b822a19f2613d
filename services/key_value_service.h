// The key-value service: a small in-memory table of UTF-16 strings shared by all clients,
// guarded by a mutex. Bounded, so that no client can make the process grow without limit.
// Its interface is store.qi; the codes here are the same, for callers that write parcels by
// hand (the replies keep the bytes they had before the interface file):
//   1 put(s16 key, s16 value) -> i32 1 when it replaced a value, else 0
//   2 get(s16 key)            -> s16 value, or i32 -1 when the key is absent
//   3 remove(s16 key)         -> i32 1 when it removed a value, else 0
//   4 list()                  -> i32 count, then count s16 keys in order
//   5 keys()                  -> as list
//   6 putMany(list<Entry>)    -> nothing: every entry set, or none
//   7 find(s16 key)           -> as get
// A key or value over kMaxKeyValueText code units is kBadValue; a put or putMany beyond
// kMaxKeyValueEntries keys is kNoMemory. Its dump shows every entry (or, given keys as
// arguments, those), escaped, and the calls served.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quenda/local_object.h"
#include "quenda/ref_base.h"

namespace quenda::demo {

inline constexpr char kKeyValueDescriptor[] = "quenda.demo.IKeyValueStore";
inline constexpr uint32_t kKeyValuePut = 1;
inline constexpr uint32_t kKeyValueGet = 2;
inline constexpr uint32_t kKeyValueRemove = 3;
inline constexpr uint32_t kKeyValueList = 4;
inline constexpr uint32_t kKeyValueKeys = 5;
inline constexpr uint32_t kKeyValuePutMany = 6;
inline constexpr uint32_t kKeyValueFind = 7;

// A list reply of every key at full length stays well below the parcel limit.
inline constexpr size_t kMaxKeyValueEntries = 1000;
inline constexpr size_t kMaxKeyValueText = 256;

sp<LocalObject> makeKeyValueService();

}  // namespace quenda::demo
