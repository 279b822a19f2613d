// The types service: each code takes one value of one of the wider entry types, or of one
// shape of value, and answers with the same value, read and written through the typed parcel calls;
// one more makes a pipe and answers with its read end, and one closes the file it is sent.
// Stateless, so safe on any thread. Its interface is types.qi; the codes here are the same, for
// callers that write parcels by hand.
//   1 echoInt64(i64)     -> i64
//   2 echoDouble(f64)    -> f64
//   3 echoBool(bool)     -> bool
//   4 echoBytes(bytes)   -> bytes
//   5 echoFd(fd)         -> fd: the same open file
//   6 pipeOf(bytes)      -> fd: the read end of a pipe holding the bytes, then end of file
//   7 closeFd(fd)        -> nothing: the file is closed
//   8 echoList(list<s16>), 9 echoRecord(Reading), 10 echoEnum(Level), 11 echoOptional(i32?),
//   12 echoMap(map<s16, i64>) -> the same value; an enum number that names no member too
#pragma once

#include <cstddef>
#include <cstdint>

#include "quenda/local_object.h"
#include "quenda/ref_base.h"

namespace quenda::demo {

inline constexpr char kTypesDescriptor[] = "quenda.demo.ITypes";
inline constexpr uint32_t kTypesEchoInt64 = 1;
inline constexpr uint32_t kTypesEchoDouble = 2;
inline constexpr uint32_t kTypesEchoBool = 3;
inline constexpr uint32_t kTypesEchoBytes = 4;
inline constexpr uint32_t kTypesEchoFd = 5;
inline constexpr uint32_t kTypesPipeOf = 6;
inline constexpr uint32_t kTypesCloseFd = 7;
inline constexpr uint32_t kTypesEchoList = 8;
inline constexpr uint32_t kTypesEchoRecord = 9;
inline constexpr uint32_t kTypesEchoEnum = 10;
inline constexpr uint32_t kTypesEchoOptional = 11;
inline constexpr uint32_t kTypesEchoMap = 12;

// What pipeOf takes at most (else -22): PIPE_BUF, which every pipe holds without a reader,
// so the handler never waits on one.
inline constexpr size_t kPipeOfMaxBytes = 4096;

sp<LocalObject> makeTypesService();

}  // namespace quenda::demo
