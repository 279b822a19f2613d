// Fuzzes the text conversions: arbitrary bytes decoded as UTF-8, then made printable again.
// The printable form must never hold a control byte, whatever came in.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "quenda/string16.h"
#include "quenda/string8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const quenda::String16 decoded = quenda::decodeUtf8(bytes);
  for (const auto style : {quenda::EscapeStyle::kDisplay, quenda::EscapeStyle::kQuoted}) {
    const quenda::String8 shown = quenda::printableFromUtf16(decoded.view(), style);
    for (const char c : shown.view()) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x20 || byte == 0x7f)
        __builtin_trap();
    }
  }
  // Odd byte counts also reach the UTF-16 side directly, lone surrogates included.
  std::u16string units(size / 2, u'\0');
  std::memcpy(units.data(), data, units.size() * 2);
  (void)quenda::printableFromUtf16(units);
  return 0;
}
