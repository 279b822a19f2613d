// ProcessResult's printed form, one line whatever the texts hold.
#include "testing/process_result.h"

namespace quenda::test_support {
namespace {

// Keeps the text on one line. Newline and tab become \n and \t, a quote or backslash gets a
// backslash in front, and other bytes below 0x20 become \x in unpadded lowercase hex: 0x1b prints
// \x1b, 0x01 prints \x1. Bytes from 0x80 up are signed negative, so they too print as \x escapes.
void printEscaped(const std::string& text, std::ostream* out) {
  *out << '"';
  for (const char c : text) {
    if (c == '\n') {
      *out << "\\n";
    } else if (c == '\t') {
      *out << "\\t";
    } else if (c == '"' || c == '\\') {
      *out << '\\' << c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      *out << "\\x" << std::hex << static_cast<int>(c) << std::dec;
    } else {
      *out << c;
    }
  }
  *out << '"';
}

}  // namespace

void PrintTo(const ProcessResult& result, std::ostream* out) {
  *out << "{out ";
  printEscaped(result.out, out);
  *out << ", err ";
  printEscaped(result.err, out);
  *out << ", status " << result.status << "}";
}

}  // namespace quenda::test_support
