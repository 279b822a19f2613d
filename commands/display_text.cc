// Narrowing for display, delegated to the platform's one escaping rule so that the listing
// and Parcel::print show a peer's text the same way.
#include "commands/display_text.h"

#include <algorithm>

namespace mardle {

quenda::String8 narrowForDisplay(const quenda::String16& text) {
  return quenda::printableFromUtf16(text.view(), quenda::EscapeStyle::kDisplay);
}

void appendForDisplay(std::string* out, std::u16string_view text) {
  // Printable ASCII passes the escaping rule unchanged, backslash included.
  const bool plain = std::all_of(text.begin(), text.end(),
                                 [](char16_t unit) { return unit >= 0x20 && unit < 0x7F; });
  if (!plain) {
    out->append(quenda::printableFromUtf16(text, quenda::EscapeStyle::kDisplay).view());
    return;
  }
  const size_t start = out->size();
  out->resize(start + text.size());
  std::transform(text.begin(), text.end(), out->begin() + static_cast<std::ptrdiff_t>(start),
                 [](char16_t unit) { return static_cast<char>(unit); });
}

}  // namespace mardle
