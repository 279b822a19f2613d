// Classes of Unicode code points that matter when text comes from another user: which ones a
// registry name may not hold, and which ones never reach a terminal raw. Each class is a
// table of ranges (code_points.cc) taken from the Unicode character database.
#pragma once

#include <string>
#include <string_view>

namespace quenda {

// C0 controls, DEL and C1 controls (U+0000 to U+001F, U+007F, U+0080 to U+009F).
bool isControlCharacter(char32_t code_point);
// General category Cf: bidirectional controls (U+202A to U+202E, U+2066 to U+2069, U+200E,
// U+200F, U+061C), zero-width characters (U+200B to U+200D, U+2060), the byte-order mark
// U+FEFF, and the other format characters. Invisible, yet they change how text around them
// looks.
bool isFormatCharacter(char32_t code_point);
// U+2028 LINE SEPARATOR and U+2029 PARAGRAPH SEPARATOR: a terminal may break the line there.
bool isLineOrParagraphSeparator(char32_t code_point);
// The White_Space property: ASCII blanks, NEL, no-break and typographic spaces, U+3000.
bool isWhiteSpace(char32_t code_point);
// Default_Ignorable_Code_Point: drawn as nothing (format characters, variation selectors,
// Hangul fillers, the combining grapheme joiner, tag characters).
bool isDefaultIgnorable(char32_t code_point);
// Private use (U+E000 to U+F8FF and planes 15 and 16): no meaning anyone can check.
bool isPrivateUse(char32_t code_point);
// The 66 noncharacters: U+FDD0 to U+FDEF and the last two code points of every plane.
bool isNoncharacter(char32_t code_point);

// Whether text shown to a person must show this code point as an escape rather than raw:
// controls, format characters and line or paragraph separators (printableFromUtf16).
bool needsEscapeOnTerminal(char32_t code_point);
// Whether a registry name may not hold this code point: everything needsEscapeOnTerminal
// names, and white space, default-ignorable, private-use and noncharacter code points.
bool isForbiddenInName(char32_t code_point);

// The registry's one rule for a service name, which the registry applies to every name it is
// sent and mardle to a name it would wait for: empty when name is valid, else why not
// ("it is empty", "it is longer than 255 UTF-16 code units", "it holds a lone surrogate",
// "it holds U+001B, which no name may hold").
std::string serviceNameProblem(std::u16string_view name);

}  // namespace quenda
