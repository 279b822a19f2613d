// Narrowing for display, delegated to the platform's one escaping rule so that the listing,
// Parcel::print and a dump on a terminal show a peer's text the same way.
#include "commands/display_text.h"

#include <algorithm>
#include <cstdint>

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

namespace mardle {
namespace {

// Where bytes can be cut so that no UTF-8 sequence spans the cut: before the lead byte of a
// sequence that the bytes end inside. Cutting before any lead byte is safe, as no sequence
// holds a lead byte after its first, so a held lead byte that turns out not to start a
// well-formed sequence decodes with the next piece exactly as it would have uncut.
size_t completeLength(std::string_view bytes) {
  for (size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    const auto byte = static_cast<uint8_t>(bytes[bytes.size() - back]);
    if ((byte & 0xC0) == 0x80)
      continue;  // a continuation byte: its lead is further back
    const size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return length > back ? bytes.size() - back : bytes.size();
  }
  return bytes.size();
}

void appendEscaped(std::string* out, std::string_view bytes) {
  const quenda::String16 text = quenda::decodeUtf8(bytes);
  std::u16string_view rest = text.view();
  while (!rest.empty()) {
    const size_t stop = std::min(rest.find(u'\n'), rest.find(u'\t'));
    appendForDisplay(out, rest.substr(0, stop));
    if (stop == std::u16string_view::npos)
      break;
    out->push_back(static_cast<char>(rest[stop]));
    rest.remove_prefix(stop + 1);
  }
}

}  // namespace

std::string DisplayStream::escape(std::string_view bytes) {
  held_.append(bytes);
  const size_t complete = completeLength(held_);
  std::string out;
  appendEscaped(&out, std::string_view(held_).substr(0, complete));
  held_.erase(0, complete);
  return out;
}

std::string DisplayStream::finish() {
  std::string out;
  appendEscaped(&out, held_);
  held_.clear();
  return out;
}

}  // namespace mardle
