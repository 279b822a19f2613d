// Narrowing for display, delegated to the platform's one escaping rule so that the listing
// and Parcel::print show a peer's text the same way.
#include "commands/display_text.h"

namespace mardle {

quenda::String8 narrowForDisplay(const quenda::String16& text) {
  return quenda::printableFromUtf16(text.view(), quenda::EscapeStyle::kDisplay);
}

}  // namespace mardle
