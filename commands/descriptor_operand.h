// The operand of call's "fd" keyword: a file to open, or one of mardle's own standard streams.
#pragma once

#include <string>

#include "quenda/parcel.h"
#include "quenda/status.h"

namespace mardle {

// Writes a descriptor entry for operand into parcel: "-" passes mardle's standard input, "+"
// its standard output, anything else is a path opened read-only. The parcel keeps its own
// duplicate; mardle closes the file it opened at once. On failure nothing is written, and
// *error says why (without the "mardle: " prefix).
[[nodiscard]] quenda::status_t appendDescriptorOperand(const char* operand, quenda::Parcel* parcel,
                                                       std::string* error);

}  // namespace mardle
