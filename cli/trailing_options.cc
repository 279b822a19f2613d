// The scan after the command word. Only whole option names count, not getopt's
// abbreviations: an operand that happens to begin a name ("--j") keeps reaching the command.
#include "cli/trailing_options.h"

#include <string.h>

#include <string_view>

#include "cli/long_options.h"

namespace mardle {
namespace {

// How many operands a command reads before the ones that belong to the service: call's
// SERVICE and CODE, dump's SERVICE. Zero: options are read to the end.
int operandsBeforeServiceArguments(const char* command_word) {
  if (strcmp(command_word, "call") == 0)
    return 2;
  if (strcmp(command_word, "dump") == 0)
    return 1;
  return 0;
}

}  // namespace

void scanAfterCommandWord(CommandContext& context, OptionScan* scan) {
  std::vector<char*>& arguments = scan->arguments;
  const int end = context.argc;
  int next = context.cursor < end ? context.cursor + 1 : end;
  arguments.assign(context.argv, context.argv + next);
  const char* command_word = context.cursor < end ? context.argv[context.cursor] : "";
  const int operand_limit = operandsBeforeServiceArguments(command_word);
  const bool monitor = strcmp(command_word, "monitor") == 0;
  int operands = 0;
  for (; next < end; ++next) {
    if (operand_limit != 0 && operands == operand_limit)
      break;
    char* argument = context.argv[next];
    if (strcmp(argument, "--") == 0) {
      ++next;
      break;
    }
    const std::string_view text = argument;
    const size_t equals = text.find('=');
    const option* row =
        text.starts_with("--") ? findLongOption(text.substr(2, equals - 2)) : nullptr;
    if (row == nullptr || (row->val == kPayloadOption && !monitor)) {
      arguments.push_back(argument);
      ++operands;
      continue;
    }
    if (row->has_arg == no_argument) {
      if (equals == std::string_view::npos) {
        takeLongOption(row->val, nullptr, scan, context);
      } else {
        // As before the command word: a value for an option that takes none.
        scan->diagnostics += "mardle: unrecognized option '";
        scan->diagnostics += text.substr(0, equals);
        scan->diagnostics += "'\n";
        context.usage_requested = true;
      }
      continue;
    }
    if (equals != std::string_view::npos) {
      takeLongOption(row->val, argument + equals + 1, scan, context);
    } else if (next + 1 < end) {
      takeLongOption(row->val, context.argv[++next], scan, context);
    } else {
      noteOptionError(missingValueError(row->val), scan);
    }
  }
  arguments.insert(arguments.end(), context.argv + next, context.argv + end);
  arguments.push_back(nullptr);
}

}  // namespace mardle
