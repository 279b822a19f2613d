// The typed arguments of a call: the walk over the command line that appends one parcel
// entry per keyword ("i32 INT", "s16 STR", "null", "intent KEY=VALUE...", "listener" (an
// object mardle serves, call_listening.h), and the strictly
// read "i64 N", "f64 X", "bool true|false", "bytes HEX", "fd PATH|-|+").
#pragma once

#include <string>

#include "commands/command_context.h"
#include "quenda/parcel.h"
#include "quenda/status.h"

namespace mardle {

// Appends entries for the arguments from the cursor on, advancing the cursor past everything
// consumed. Stops at the first error with kBadValue and *error set to its message (without
// the "mardle: " prefix); the cursor then stands where the error was found, and the entries
// already appended stay. Writes to no stream and leaves status and usage flag alone.
//
// An intent takes every following argument that has a key, keywords included, up to the
// first that has none (such as "="), which the walk then reads as an ordinary argument.
[[nodiscard]] quenda::status_t appendArguments(CommandContext& context, quenda::Parcel* parcel,
                                               std::string* error);

}  // namespace mardle
