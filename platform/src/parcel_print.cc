// Parcel::print: one line that names every entry and its value. Text from the bytes is escaped
// (printableFromUtf16) so that no peer can reach the terminal with control characters; the
// rendering walks the bytes from the start and never moves the read position.
#include <string_view>

#include "parcel_entries.h"
#include "quenda/parcel.h"
#include "quenda/string16.h"
#include "quenda/string8.h"
#include "quenda/text_output.h"

namespace quenda {
namespace {

void printQuoted(TextOutput& out, std::u16string_view text) {
  out << "\"" << printableFromUtf16(text, EscapeStyle::kQuoted) << "\"";
}

void printEntry(TextOutput& out, const internal::ParcelEntry& entry) {
  switch (entry.tag) {
    case EntryTag::kInt32:
      out << "i32 " << entry.number;
      return;
    case EntryTag::kString16:
      out << "s16 ";
      printQuoted(out, entry.text);
      return;
    case EntryTag::kInterfaceToken:
      out << "token ";
      printQuoted(out, entry.text);
      return;
    case EntryTag::kObject:
      if (!entry.address.has_value()) {
        out << "null";
        return;
      }
      // Endpoint bytes are a peer's text too; quoted-style escaping keeps NUL and '\' visible.
      out << "object "
          << printableFromUtf16(decodeUtf8(entry.address->endpoint).view(), EscapeStyle::kQuoted)
          << "#" << static_cast<unsigned int>(entry.address->handle);
      return;
    case EntryTag::kStatus:
      out << "status " << entry.number << " \"" << statusToString(entry.number) << "\"";
      return;
  }
}

}  // namespace

void Parcel::print(TextOutput& out, unsigned int /*flags*/) const {
  out << "Parcel(";
  size_t offset = 0;
  bool first = true;
  while (offset < bytes_.size()) {
    if (!first)
      out << ", ";
    first = false;
    internal::ParcelEntry entry;
    size_t next = 0;
    if (internal::decodeEntry(bytes_, offset, &entry, &next) != kOk) {
      out << "<malformed>";
      break;
    }
    printEntry(out, entry);
    offset = next;
  }
  out << ")";
}

}  // namespace quenda
