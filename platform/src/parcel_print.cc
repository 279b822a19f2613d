// Parcel::print: one line that names every entry and its value. Text from the bytes is escaped
// (printableFromUtf16) so that no peer can reach the terminal with control characters; the
// rendering walks the bytes from the start and never moves the read position.
#include <charconv>
#include <string_view>

#include "base/hex_text.h"
#include "base/shortest_double.h"
#include "parcel_entries.h"
#include "quenda/fd_description.h"
#include "quenda/parcel.h"
#include "quenda/string16.h"
#include "quenda/string8.h"
#include "quenda/text_output.h"

namespace quenda {
namespace {

void printQuoted(TextOutput& out, std::u16string_view text) {
  out << "\"" << printableFromUtf16(text, EscapeStyle::kQuoted) << "\"";
}

// Integers through to_chars, which no locale changes.
void printNumber(TextOutput& out, int64_t value) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof(text), value);
  out.print(text, static_cast<size_t>(result.ptr - text));
}

// A double as the shortest text that reads back as the same value: "2.5", "1e+100", "inf",
// "-nan".
void printNumber(TextOutput& out, double value) {
  char text[kShortestDoubleCapacity];
  out.print(text, formatShortest(value, text));
}

void printHex(TextOutput& out, const std::vector<uint8_t>& bytes) {
  // An empty array reads as an empty command-line argument would be written.
  if (bytes.empty()) {
    out << "\"\"";
    return;
  }
  const std::string text = hexText(bytes);
  out.print(text.data(), text.size());
}

void printDescriptor(TextOutput& out, const std::vector<UniqueFd>& descriptors, uint32_t index) {
  const FdDescription description =
      describeFileDescriptor(index < descriptors.size() ? descriptors[index].get() : -1);
  // Paths and kernel names are bytes a peer may have chosen (a file name can hold anything).
  const String8 text =
      printableFromUtf16(decodeUtf8(description.text).view(), EscapeStyle::kQuoted);
  switch (description.kind) {
    case FdKind::kPath:
      out << "fd \"" << text << "\"";
      return;
    case FdKind::kPipe:
      out << "fd pipe";
      return;
    case FdKind::kSocket:
      out << "fd socket";
      return;
    case FdKind::kOther:
      out << "fd " << (description.text.empty() ? String8("other") : text);
      return;
    case FdKind::kMissing:
      out << "fd <missing>";
      return;
  }
}

void printEntry(TextOutput& out, const internal::ParcelEntry& entry,
                const std::vector<UniqueFd>& descriptors) {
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
    case EntryTag::kInt64:
      out << "i64 ";
      printNumber(out, entry.wide);
      return;
    case EntryTag::kDouble:
      out << "f64 ";
      printNumber(out, entry.real);
      return;
    case EntryTag::kBool:
      out << "bool " << (entry.flag ? "true" : "false");
      return;
    case EntryTag::kByteArray:
      out << "bytes ";
      printHex(out, entry.bytes);
      return;
    case EntryTag::kFileDescriptor:
      printDescriptor(out, descriptors, entry.index);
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
    printEntry(out, entry, fileDescriptors());
    offset = next;
  }
  out << ")";
}

}  // namespace quenda
