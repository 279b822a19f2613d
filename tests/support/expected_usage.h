// mardle's usage text as a user sees it, written out here rather than taken from the tool's
// sources, so that a change to the text the user sees fails the tests that compare with it.
#pragma once

namespace quenda::test_support {

inline constexpr char kExpectedUsage[] =
    "Usage: mardle [-h|-?]\n"
    "       mardle list\n"
    "       mardle check SERVICE\n"
    "       mardle call SERVICE CODE [i32 INT | s16 STR] ...\n"
    "Options:\n"
    "   i32: Write the integer INT into the send parcel.\n"
    "   s16: Write the UTF-16 string STR into the send parcel.\n";

}  // namespace quenda::test_support
