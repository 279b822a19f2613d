// Fuzzes the grammar of call's typed arguments: the input, cut at NUL bytes, is the argument
// list after the code ("i32", "s16", "null", "intent KEY=VALUE...", the strictly read wider
// keywords, and anything else; lists with "fd" are skipped). The
// walk must stop inside the list, move only forward, explain every refusal, consume
// everything when it succeeds, and build a parcel that renders; each intent argument is also
// split and applied on its own.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "commands/argument_walk.h"
#include "commands/command_context.h"
#include "commands/intent_record.h"
#include "commands/key_value.h"
#include "quenda/parcel.h"
#include "quenda/text_output.h"

namespace {

class DiscardingOutput final : public quenda::TextOutput {
 public:
  void print(const char*, size_t length) override { total_ += length; }
  size_t total_ = 0;
};

void check(bool condition) {
  if (!condition)
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Bounded: the walk is linear, and longer lists only slow the search down.
  if (size > 4096)
    return 0;
  std::vector<std::string> arguments = {"mardle"};
  std::string current;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      arguments.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  arguments.push_back(current);
  // "fd" opens the path that follows it; a fuzzer has no business opening whatever files a
  // mutation names, so such lists are left to the unit tests.
  for (const std::string& argument : arguments) {
    if (argument == "fd")
      return 0;
  }
  std::vector<char*> argv;
  for (std::string& argument : arguments)
    argv.push_back(argument.data());
  argv.push_back(nullptr);

  mardle::CommandContext context;
  context.argc = static_cast<int>(arguments.size());
  context.argv = argv.data();
  context.cursor = 1;
  quenda::Parcel parcel;
  std::string error;
  const quenda::status_t status = mardle::appendArguments(context, &parcel, &error);
  check(context.cursor >= 1 && context.cursor <= context.argc);
  if (status == quenda::kOk)
    check(context.cursor == context.argc && error.empty());
  else
    check(status == quenda::kBadValue && !error.empty());
  check(parcel.dataSize() <= 64 * (size + 16));
  DiscardingOutput out;
  parcel.print(out, 0);

  // The intent record on its own: every argument with a key is one field.
  mardle::IntentFields fields;
  for (size_t i = 1; i < arguments.size(); ++i) {
    if (const auto entry = mardle::splitKeyValue(arguments[i].c_str())) {
      check(!entry->key.empty());
      check(!entry->value.has_value() || !entry->value->empty());
      mardle::applyIntentKey(*entry, &fields);
    }
  }
  quenda::Parcel record;
  quenda::writeIntentRecord(fields, &record);
  check(record.dataSize() > 0);
  record.print(out, 0);
  return 0;
}
