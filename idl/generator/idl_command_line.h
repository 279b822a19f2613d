// quenda-idl's command line, read with getopt_long into what the tool is asked to do.
#pragma once

#include <string>

namespace quenda::idl {

// What one command line asks for. error is empty when the line is good; otherwise it is the
// one line that says what is wrong, and the other fields mean nothing.
struct IdlCommandLine {
  std::string input;   // the definition file
  std::string output;  // the header to write, or empty for standard output
  bool help = false;
  bool version = false;
  std::string error;
};

// Accepts -o HEADER, -oHEADER, --output HEADER, --output=HEADER, -h, --help, --version and one
// FILE, options before or after it; "--" ends the options, so that FILE may start with "-".
// --help and --version win over every other word. Safe to call more than once in a process.
IdlCommandLine parseIdlCommandLine(int argc, char** argv);

}  // namespace quenda::idl
