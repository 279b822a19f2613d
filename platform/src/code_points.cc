// Code point classes as sorted tables of inclusive ranges (Unicode 15.1 character database:
// DerivedGeneralCategory for Cf, PropList for White_Space, DerivedCoreProperties for
// Default_Ignorable_Code_Point). A new Unicode version may add format characters; adding a
// range here is the whole change.
#include "quenda/code_points.h"

#include <algorithm>
#include <cstdio>
#include <span>

#include "base/wire_format.h"

namespace quenda {
namespace {

// Inclusive at both ends: {0x200B, 0x200F} holds five code points.
struct Range {
  char32_t first;
  char32_t last;
};

constexpr Range kFormat[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
    {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

constexpr Range kWhiteSpace[] = {
    {0x0009, 0x000D}, {0x0020, 0x0020}, {0x0085, 0x0085}, {0x00A0, 0x00A0}, {0x1680, 0x1680},
    {0x2000, 0x200A}, {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000},
};

constexpr Range kDefaultIgnorable[] = {
    {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x061C, 0x061C}, {0x115F, 0x1160}, {0x17B4, 0x17B5},
    {0x180B, 0x180F},   {0x200B, 0x200F},   {0x202A, 0x202E}, {0x2060, 0x206F}, {0x3164, 0x3164},
    {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0}, {0xFFF0, 0xFFF8}, {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
};

constexpr Range kPrivateUse[] = {
    {0xE000, 0xF8FF},
    {0xF0000, 0xFFFFD},
    {0x100000, 0x10FFFD},
};

// For example, 0x2005 in kWhiteSpace: the search stops at {0x2000, 0x200A}, whose first is not
// above 0x2005, so it matches. For 0x2010 the search stops at {0x2028, 0x2029}, whose first is
// above 0x2010, so it does not match.
bool inRanges(std::span<const Range> ranges, char32_t code_point) {
  // The tables are sorted and disjoint: the one range that can hold code_point is the first
  // whose end is not below it.
  const auto found =
      std::lower_bound(ranges.begin(), ranges.end(), code_point,
                       [](const Range& range, char32_t value) { return range.last < value; });
  return found != ranges.end() && found->first <= code_point;
}

}  // namespace

// The C0 controls, DEL (0x7F) and the C1 controls (0x80 to 0x9F).
bool isControlCharacter(char32_t code_point) {
  return code_point <= 0x1F || (code_point >= 0x7F && code_point <= 0x9F);
}

bool isFormatCharacter(char32_t code_point) {
  return inRanges(kFormat, code_point);
}

bool isLineOrParagraphSeparator(char32_t code_point) {
  return code_point == 0x2028 || code_point == 0x2029;
}

bool isWhiteSpace(char32_t code_point) {
  return inRanges(kWhiteSpace, code_point);
}

bool isDefaultIgnorable(char32_t code_point) {
  return inRanges(kDefaultIgnorable, code_point);
}

bool isPrivateUse(char32_t code_point) {
  return inRanges(kPrivateUse, code_point);
}

// Covers 0xFDD0 to 0xFDEF and the last two code points of every plane. The mask matches low 16
// bits of FFFE or FFFF, for example 0x1FFFE, 0x1FFFF and 0x10FFFF. The upper bound keeps values
// past 0x10FFFF out.
bool isNoncharacter(char32_t code_point) {
  return (code_point >= 0xFDD0 && code_point <= 0xFDEF) ||
         (code_point <= 0x10FFFF && (code_point & 0xFFFE) == 0xFFFE);
}

bool needsEscapeOnTerminal(char32_t code_point) {
  return isControlCharacter(code_point) || isFormatCharacter(code_point) ||
         isLineOrParagraphSeparator(code_point);
}

// A name refuses everything a terminal would escape, and also white space, default-ignorables,
// private use and noncharacters.
bool isForbiddenInName(char32_t code_point) {
  return needsEscapeOnTerminal(code_point) || isWhiteSpace(code_point) ||
         isDefaultIgnorable(code_point) || isPrivateUse(code_point) || isNoncharacter(code_point);
}

// Returns an empty string for an acceptable name, else a reason that begins "it", for the caller
// to place after a subject.
std::string serviceNameProblem(std::u16string_view name) {
  if (name.empty())
    return "it is empty";
  if (name.size() > wire::kMaxNameLength)
    return "it is longer than " + std::to_string(wire::kMaxNameLength) + " UTF-16 code units";
  for (size_t i = 0; i < name.size(); ++i) {
    char32_t code_point = name[i];
    const bool high = code_point >= 0xD800 && code_point <= 0xDBFF;
    const bool low = code_point >= 0xDC00 && code_point <= 0xDFFF;
    // A low surrogate reached here has no high one before it, because a valid pair's low half is
    // skipped by ++i.
    if (low || (high && (i + 1 >= name.size() || name[i + 1] < 0xDC00 || name[i + 1] > 0xDFFF)))
      return "it holds a lone surrogate";
    if (high) {
      // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      code_point = 0x10000 + ((code_point - 0xD800) << 10) + (name[i + 1] - 0xDC00u);
      ++i;
    }
    if (isForbiddenInName(code_point)) {
      char text[16];
      // At least four upper-case hex digits, for example "U+200B" or "U+E0001". Sixteen bytes hold
      // the longest, "U+10FFFF", with its NUL.
      std::snprintf(text, sizeof(text), "U+%04X", static_cast<unsigned>(code_point));
      return std::string("it holds ") + text + ", which no name may hold";
    }
  }
  return {};
}

}  // namespace quenda
