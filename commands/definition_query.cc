// The describe transaction: kDescribeTransaction with an empty data parcel and flags 0, and a
// reply of one UTF-16 string that must be a definition's text.
#include "commands/definition_query.h"

#include <optional>
#include <string_view>

#include "commands/descriptor_query.h"
#include "commands/failure_text.h"
#include "commands/service_operand.h"
#include "idl/definition_parser.h"
#include "quenda/parcel.h"
#include "quenda/string16.h"

namespace mardle {
namespace {

// Strict UTF-16 to UTF-8: a lone surrogate is refused rather than replaced, so what parses
// is exactly what the object sent.
std::optional<std::string> utf8FromUtf16(std::u16string_view units) {
  std::string out;
  // Each UTF-16 unit yields at least one byte, so the input length is a lower bound on the output.
  out.reserve(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    char32_t code_point = units[i];
    if (code_point >= 0xd800 && code_point <= 0xdbff) {
      // A high surrogate must be followed by a low one; at the end of the text, or before anything
      // else, the whole text is refused.
      if (i + 1 == units.size() || units[i + 1] < 0xdc00 || units[i + 1] > 0xdfff)
        return std::nullopt;
      // The pair combines into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
      // 0x1F600. The extra increment skips the low half.
      code_point = 0x10000 + ((code_point - 0xd800) << 10) + (units[i + 1] - 0xdc00);
      ++i;
    } else if (code_point >= 0xdc00 && code_point <= 0xdfff) {
      // A low surrogate with no high one before it is refused as well.
      return std::nullopt;
    }
    // UTF-8 takes one to four bytes, chosen by the code point's range; the top of the last range
    // is 0x10FFFF, the most a surrogate pair can produce.
    if (code_point < 0x80) {
      out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
      // U+00E9, for example, becomes 0xC3 0xA9.
      out += static_cast<char>(0xc0 | (code_point >> 6));
      out += static_cast<char>(0x80 | (code_point & 0x3f));
    } else if (code_point < 0x10000) {
      out += static_cast<char>(0xe0 | (code_point >> 12));
      out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (code_point & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | (code_point >> 18));
      out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (code_point & 0x3f));
    }
  }
  return out;
}

}  // namespace

bool queryDefinition(const quenda::sp<quenda::IBinder>& object,
                     quenda::idl::InterfaceDefinition* definition, std::string* why,
                     bool* unreadable) {
  *why = "has no interface definition";
  bool unread_local = false;
  // A caller that passes no flag gets a local one, so the steps below can set it in every case.
  bool& unread = unreadable != nullptr ? *unreadable : unread_local;
  unread = false;
  // A null object returns false with the default reason, and nothing is sent.
  if (!object)
    return false;
  const quenda::Parcel data;
  quenda::Parcel reply;
  if (const quenda::status_t status =
          object->sendTransaction(quenda::kDescribeTransaction, data, &reply, 0);
      status != quenda::kOk) {
    // A process that is gone or stalled may well have a definition; any other failure is
    // how an object without one answers a code it does not know.
    if (status == quenda::kTimedOut || status == quenda::kDeadObject ||
        status == quenda::kTooManyFiles) {
      *why = "did not answer: " + failureText(status);
      unread = true;
    }
    return false;
  }
  quenda::String16 text;
  // Anything other than exactly one string, trailing bytes included, counts as no definition: the
  // reason keeps its default and unread stays false.
  if (reply.readString16(&text) != quenda::kOk || reply.readPosition() != reply.dataSize())
    return false;
  const std::optional<std::string> utf8 = utf8FromUtf16(text.view());
  if (!utf8) {
    *why = "sent an interface definition that is not UTF-16 text";
    unread = true;
    return false;
  }
  std::string error;
  // Errors are named after "describe", so the reason reads "describe:LINE: ...".
  if (!quenda::idl::parseDefinition(*utf8, "describe", definition, &error)) {
    *why = "sent an interface definition that does not parse (" + error + ")";
    unread = true;
    return false;
  }
  return true;
}

bool findServiceDefinition(CommandContext& context, quenda::IServiceManager& registry,
                           const char* service_name, quenda::sp<quenda::IBinder>* object,
                           quenda::String16* descriptor,
                           quenda::idl::InterfaceDefinition* definition) {
  // On a false here, this function reports nothing more.
  if (!lookUpService(context, registry, service_name, object))
    return false;
  const std::string service = std::string("Service ") + service_name;
  if (const quenda::status_t status = queryDescriptor(*object, descriptor); status != quenda::kOk) {
    reportFailure(context, kExitCommandLineError,
                  service + " did not answer: " + failureText(status));
    return false;
  }
  // A query that succeeded but left a null object or an empty descriptor means the service does
  // not exist.
  if (!*object || descriptor->empty()) {
    reportFailure(context, kExitCommandLineError, service + " does not exist");
    return false;
  }
  std::string why;
  if (!queryDefinition(*object, definition, &why)) {
    // The reason finishes the sentence begun with "Service NAME".
    reportFailure(context, kExitCommandLineError, service + " " + why);
    return false;
  }
  return true;
}

}  // namespace mardle
