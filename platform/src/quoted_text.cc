// Quoted peer text.
#include "quenda/quoted_text.h"

#include "quenda/string8.h"

namespace quenda {

// Surrounds the kQuoted-escaped text with double quotes, as printQuoted does in parcel rendering.
std::string quotedPrintable(std::u16string_view text) {
  std::string quoted = "\"";
  quoted += printableFromUtf16(text, EscapeStyle::kQuoted).view();
  quoted += '"';
  return quoted;
}

}  // namespace quenda
