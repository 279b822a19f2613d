// The bounds of an interface definition. A definition also arrives from another process (the
// describe reply), so the parser holds every input to these before it builds anything.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quenda::idl {

// A whole definition: the describe reply carries it in one parcel, with room to spare.
inline constexpr size_t kMaxDefinitionBytes = 64 * 1024;
// A method, parameter or result name, and one part of the interface's dotted name.
inline constexpr size_t kMaxIdentifierLength = 64;
// The interface's name is the descriptor, so it obeys the descriptor's bound.
inline constexpr size_t kMaxInterfaceNameLength = 255;
inline constexpr size_t kMaxMethods = 256;
// Interfaces one file may declare: the one its objects serve and those it calls back.
inline constexpr size_t kMaxInterfaces = 16;
// Parameters of one method, and results of one method.
inline constexpr size_t kMaxFields = 32;
// Records and enums declared by one interface, together.
inline constexpr size_t kMaxTypes = 256;
// Fields of one record, and members of one enum.
inline constexpr size_t kMaxRecordFields = 64;
inline constexpr size_t kMaxEnumMembers = 256;
// How deep one type nests: i32 is 1 deep, list<i32> 2, list<list<i32>?> 4; a record is one
// deeper than its deepest field. It bounds the recursion of every reader of a value, whatever
// the bytes say.
inline constexpr size_t kMaxTypeDepth = 16;
// Elements of one list, and entries of one map, on the wire. A parcel of 1 MiB holds at most
// 131072 entries anyway; this keeps one count from claiming them all.
inline constexpr size_t kMaxListElements = 65536;
// Method codes run from 1 to this; the codes above are the system's own (the interface query
// and the describe transaction among them), and 0 is never a method.
inline constexpr uint32_t kMaxMethodCode = 0x00FFFFFF;

}  // namespace quenda::idl
