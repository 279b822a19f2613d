// The argument walk: a table from keyword to the function that consumes its operands. Each
// handler starts with the cursor past its keyword.
#include "commands/argument_walk.h"

#include <string.h>

#include <array>

#include "commands/integer_text.h"
#include "commands/intent_record.h"
#include "commands/key_value.h"
#include "quenda/ibinder.h"
#include "quenda/string16.h"

namespace mardle {
namespace {

using quenda::Parcel;
using quenda::status_t;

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
  parcel->writeString16(quenda::String16(context.currentArgument()));
  ++context.cursor;
  return quenda::kOk;
}

status_t appendNull(CommandContext& /*context*/, Parcel* parcel, std::string* /*error*/) {
  parcel->writeStrongBinder(nullptr);
  return quenda::kOk;
}

status_t appendIntent(CommandContext& context, Parcel* parcel, std::string* /*error*/) {
  IntentFields fields;
  for (; context.hasArgument(); ++context.cursor) {
    const std::optional<KeyValue> entry = splitKeyValue(context.currentArgument());
    if (!entry.has_value())
      break;
    applyIntentKey(*entry, &fields);
  }
  writeIntentRecord(fields, parcel);
  return quenda::kOk;
}

struct ArgumentKeyword {
  const char* word;
  status_t (*append)(CommandContext& context, Parcel* parcel, std::string* error);
};

constexpr std::array<ArgumentKeyword, 4> kKeywords = {{
    {"i32", appendInt32},
    {"s16", appendString16},
    {"null", appendNull},
    {"intent", appendIntent},
}};

const ArgumentKeyword* findKeyword(const char* word) {
  for (const ArgumentKeyword& keyword : kKeywords) {
    if (strcmp(keyword.word, word) == 0)
      return &keyword;
  }
  return nullptr;
}

}  // namespace

status_t appendArguments(CommandContext& context, Parcel* parcel, std::string* error) {
  while (context.hasArgument()) {
    const char* word = context.currentArgument();
    const ArgumentKeyword* keyword = findKeyword(word);
    if (keyword == nullptr) {
      *error = std::string("unknown option ") + word;
      return quenda::kBadValue;
    }
    ++context.cursor;
    if (const status_t status = keyword->append(context, parcel, error); status != quenda::kOk)
      return status;
  }
  return quenda::kOk;
}

}  // namespace mardle
