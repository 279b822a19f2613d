// The usage text of mardle.
#pragma once

#include "quenda/text_output.h"

namespace mardle {

// Seven lines, each ending in "\n". It names neither "null" nor "intent", which call accepts
// too.
inline constexpr char kUsageText[] =
    "Usage: mardle [-h|-?]\n"
    "       mardle list\n"
    "       mardle check SERVICE\n"
    "       mardle call SERVICE CODE [i32 INT | s16 STR] ...\n"
    "Options:\n"
    "   i32: Write the integer INT into the send parcel.\n"
    "   s16: Write the UTF-16 string STR into the send parcel.\n";

void printUsage(quenda::TextOutput& out);

}  // namespace mardle
