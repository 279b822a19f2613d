// The argument walk: a table from keyword to the function that consumes its operands. Each
// handler starts with the cursor past its keyword.
#include "commands/argument_walk.h"

#include <string.h>

#include <array>
#include <vector>

#include "commands/call_listening.h"
#include "commands/descriptor_operand.h"
#include "commands/integer_text.h"
#include "commands/intent_record.h"
#include "commands/key_value.h"
#include "commands/typed_operands.h"
#include "quenda/ibinder.h"
#include "quenda/string16.h"

namespace mardle {
namespace {

using quenda::Parcel;
using quenda::status_t;

// The operand goes through readInteger with no validity check, so a missing operand is the only
// error this keyword can report, unlike the strict i64 path below.
status_t appendInt32(CommandContext& context, Parcel* parcel, std::string* error) {
  if (!context.hasArgument()) {
    *error = "no integer supplied for 'i32'";
    return quenda::kBadValue;
  }
  parcel->writeInt32(readInteger(context.currentArgument()));
  ++context.cursor;
  return quenda::kOk;
}

status_t appendString16(CommandContext& context, Parcel* parcel, std::string* error) {
  if (!context.hasArgument()) {
    *error = "no string supplied for 's16'";
    return quenda::kBadValue;
  }
  // The operand text is turned into a String16 as it stands; any string is accepted, an empty one
  // included.
  parcel->writeString16(quenda::String16(context.currentArgument()));
  ++context.cursor;
  return quenda::kOk;
}

// The wider keywords read their operand strictly: a value that does not parse is an error
// that names the keyword and the operand.
template <typename Value>
using OperandReader = bool (*)(const char* text, Value* value);

// The cursor advances only when the operand was read, so on either error it stays on the operand
// (or the end), as appendArguments promises. For "i64 12x", with parseInt64 refusing "12x", the
// message is "invalid 64-bit integer for 'i64': 12x".
template <typename Value>
status_t appendStrict(CommandContext& context, const char* keyword, const char* missing,
                      const char* invalid, OperandReader<Value> read, Value* value,
                      std::string* error) {
  if (!context.hasArgument()) {
    *error = std::string("no ") + missing + " supplied for '" + keyword + "'";
    return quenda::kBadValue;
  }
  if (!read(context.currentArgument(), value)) {
    *error =
        std::string("invalid ") + invalid + " for '" + keyword + "': " + context.currentArgument();
    return quenda::kBadValue;
  }
  ++context.cursor;
  return quenda::kOk;
}

// The parcel is written only after appendStrict succeeded, so a bad operand adds no entry; the
// same holds for f64, bool and bytes below.
status_t appendInt64(CommandContext& context, Parcel* parcel, std::string* error) {
  int64_t value = 0;
  const status_t status =
      appendStrict<int64_t>(context, "i64", "integer", "64-bit integer", parseInt64, &value, error);
  if (status == quenda::kOk)
    parcel->writeInt64(value);
  return status;
}

status_t appendDouble(CommandContext& context, Parcel* parcel, std::string* error) {
  double value = 0;
  const status_t status =
      appendStrict<double>(context, "f64", "number", "number", parseDouble, &value, error);
  if (status == quenda::kOk)
    parcel->writeDouble(value);
  return status;
}

status_t appendBool(CommandContext& context, Parcel* parcel, std::string* error) {
  bool value = false;
  const status_t status = appendStrict<bool>(context, "bool", "value", "value (true or false)",
                                             parseBool, &value, error);
  if (status == quenda::kOk)
    parcel->writeBool(value);
  return status;
}

status_t appendBytes(CommandContext& context, Parcel* parcel, std::string* error) {
  std::vector<uint8_t> value;
  const status_t status = appendStrict<std::vector<uint8_t>>(
      context, "bytes", "bytes", "hex (two digits a byte)", parseHexBytes, &value, error);
  if (status == quenda::kOk)
    parcel->writeByteArray(value);
  return status;
}

// appendDescriptorOperand writes the entry and sets *error itself; its status is passed through,
// and the cursor stays on the operand when it fails.
status_t appendDescriptor(CommandContext& context, Parcel* parcel, std::string* error) {
  if (!context.hasArgument()) {
    *error = "no file supplied for 'fd'";
    return quenda::kBadValue;
  }
  if (const status_t status = appendDescriptorOperand(context.currentArgument(), parcel, error);
      status != quenda::kOk)
    return status;
  ++context.cursor;
  return quenda::kOk;
}

// Takes no operand and leaves the cursor where it is, just past "null".
status_t appendNull(CommandContext& /*context*/, Parcel* parcel, std::string* /*error*/) {
  parcel->writeStrongBinder(nullptr);
  return quenda::kOk;
}

// A listener read by code: its events are shown as their code and parcel.
status_t appendListener(CommandContext& context, Parcel* parcel, std::string* error) {
  // std::nullopt means no definition, so events are shown by code. A null result means context
  // already holds a listener, which makes a second "listener" keyword in the same call an error.
  const quenda::sp<quenda::IBinder> listener = makeCallListener(context, std::nullopt);
  if (listener == nullptr) {
    *error = "only one listener can be handed out in a call";
    return quenda::kBadValue;
  }
  parcel->writeStrongBinder(listener);
  return quenda::kOk;
}

status_t appendIntent(CommandContext& context, Parcel* parcel, std::string* /*error*/) {
  // With no following argument that has a key, the record is still written, from default fields.
  IntentFields fields;
  for (; context.hasArgument(); ++context.cursor) {
    const std::optional<KeyValue> entry = splitKeyValue(context.currentArgument());
    if (!entry.has_value())
      break;
    applyIntentKey(*entry, &fields);
  }
  quenda::writeIntentRecord(fields, parcel);
  return quenda::kOk;
}

struct ArgumentKeyword {
  const char* word;
  status_t (*append)(CommandContext& context, Parcel* parcel, std::string* error);
};

// The size must equal the number of rows; a larger one would leave rows with a null word that
// findKeyword passes to strcmp.
constexpr std::array<ArgumentKeyword, 10> kKeywords = {{
    {"i32", appendInt32},
    {"s16", appendString16},
    {"null", appendNull},
    {"intent", appendIntent},
    {"i64", appendInt64},
    {"f64", appendDouble},
    {"bool", appendBool},
    {"bytes", appendBytes},
    {"fd", appendDescriptor},
    {"listener", appendListener},
}};

// Exact, case-sensitive match over the table in order; the words are distinct, so at most one row
// can match.
const ArgumentKeyword* findKeyword(const char* word) {
  for (const ArgumentKeyword& keyword : kKeywords) {
    if (strcmp(keyword.word, word) == 0)
      return &keyword;
  }
  return nullptr;
}

}  // namespace

// Each turn reads one keyword, moves past it and lets its handler take its operands. For "i32 5
// s16 hi", i32 moves the cursor to "5", appendInt32 writes 5 and moves to "s16", and
// appendString16 writes "hi" and reaches the end. An unknown word leaves the cursor on it.
status_t appendArguments(CommandContext& context, Parcel* parcel, std::string* error) {
  while (context.hasArgument()) {
    const char* word = context.currentArgument();
    const ArgumentKeyword* keyword = findKeyword(word);
    if (keyword == nullptr) {
      *error = std::string("unknown option ") + word;
      return quenda::kBadValue;
    }
    // Every handler expects the cursor past its keyword; advancing after the call would make it
    // read the keyword as its operand.
    ++context.cursor;
    if (const status_t status = keyword->append(context, parcel, error); status != quenda::kOk)
      return status;
  }
  return quenda::kOk;
}

}  // namespace mardle
