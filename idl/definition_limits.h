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
// Parameters of one method, and results of one method.
inline constexpr size_t kMaxFields = 32;
// Method codes run from 1 to this; the codes above are the system's own (the interface query
// and the describe transaction among them), and 0 is never a method.
inline constexpr uint32_t kMaxMethodCode = 0x00FFFFFF;

}  // namespace quenda::idl
