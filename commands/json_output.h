// mardle's JSON forms of what it prints: parcel entries and whole documents. The schema is
// described in the mardle(1) manual page.
#pragma once

#include "commands/json_writer.h"
#include "quenda/parcel.h"
#include "quenda/parcel_walk.h"

namespace mardle {

// The parcel as an array of entries, in order:
//   {"type":"i32","value":N}            {"type":"s16","value":"text"}
//   {"type":"token","value":"text"}     {"type":"null"}
//   {"type":"object","endpoint":"text","handle":N}
//   {"type":"status","code":N,"name":"text"}
//   {"type":"i64","value":N}            {"type":"f64","value":X}  (X: a number, or "inf",
//   {"type":"bool","value":true}          "-inf", "nan", "-nan")
//   {"type":"bytes","value":"00ff"}     (lower-case hex)
//   {"type":"fd","kind":"path","path":"/etc/hosts"}   {"type":"fd","kind":"pipe"}
//   {"type":"fd","kind":"socket"}       {"type":"fd","kind":"other","name":"anon_inode:[eventfd]"}
//   {"type":"fd","kind":"missing"}      (the entry names no attached descriptor)
// and, when the bytes stop making sense, a last {"type":"malformed"}.
void writeJsonParcel(JsonWriter& json, const quenda::Parcel& parcel);

// One entry of that array.
void writeJsonEntry(JsonWriter& json, const quenda::ParcelValue& value);

// Writes the finished document and "\n" to aout in one write.
void printJsonDocument(const JsonWriter& json);

}  // namespace mardle
