// mardle's long options: their table, shared by the scan before the command word (getopt_long)
// and the one after it, and what taking one of them does.
#pragma once

#include <getopt.h>

#include <string>
#include <string_view>

#include "cli/option_scan.h"
#include "commands/command_context.h"

namespace mardle {

// Values above any option letter, so that getopt's answers keep the two apart.
enum LongOption : int {
  kHelpOption = 256,
  kVersionOption,
  kJsonOption,
  kTimeoutOption,
  kRegistryOption,
  kSystemOption,
  kUserOption,
  kPayloadOption,
  kOnewayOption,
  kCountOption,
};

// getopt_long's table, ending in a row of zeros.
extern const option kLongOptions[];

// The row whose name is word exactly (no abbreviation), or null.
const option* findLongOption(std::string_view word);

// Takes option with its value (null for one that takes none) into scan and context.
void takeLongOption(int option, const char* value, OptionScan* scan, CommandContext& context);

// The error of an option that takes a value given none.
std::string missingValueError(int option);

// Keeps message as the scan's error unless an earlier one is kept.
void noteOptionError(std::string message, OptionScan* scan);

}  // namespace mardle
