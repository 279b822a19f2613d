// quenda-idl: the command line, the file in, the header out. The header is written to a
// temporary file beside its target and renamed over it, so a build never sees half of one.
#include "idl/generator/idl_tool_main.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "base/unique_fd.h"
#include "idl/definition_limits.h"
#include "idl/definition_parser.h"
#include "idl/generator/header_writer.h"
#include "idl/generator/idl_command_line.h"
#include "quenda/version.h"

namespace quenda::idl {
namespace {

// Each line of the usage text ends in a newline; the error path prints it without the last one
// (sizeof counts the closing NUL, hence the 2), since printError adds its own.
constexpr char kUsage[] =
    "usage: quenda-idl [-o HEADER | --output=HEADER] FILE\n"
    "       quenda-idl -h | --help | --version\n";

// One write of the line and its newline to standard error; a failed or short write is ignored, as
// there is nowhere left to report it.
void printError(const std::string& line) {
  const std::string text = line + "\n";
  const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
  static_cast<void>(written);
}

bool writeAll(int fd, std::string_view text) {
  // A write interrupted by a signal is retried, a partial one continues with the rest, and an
  // error or a zero-byte write gives false.
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      return false;
    text.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

// Reads at most kMaxDefinitionBytes + 1 bytes, so that a longer file is refused by the parser
// without being read whole.
bool readDefinitionFile(const std::string& path, std::string* text) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    printError("quenda-idl: cannot open " + path + ": " + ::strerror(errno));
    return false;
  }
  char buffer[8192];
  // Stops at end of file, or once the text holds more than kMaxDefinitionBytes, which the parser
  // then refuses.
  while (text->size() <= kMaxDefinitionBytes) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0) {
      printError("quenda-idl: cannot read " + path + ": " + ::strerror(errno));
      return false;
    }
    if (got == 0)
      break;
    text->append(buffer, static_cast<size_t>(got));
  }
  return true;
}

bool writeHeaderFile(const std::string& path, const std::string& header) {
  // The process id in the name keeps two runs aimed at the same header from sharing one temporary
  // file.
  const std::string temporary = path + ".tmp" + std::to_string(::getpid());
  UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  // The bytes are synced before the rename; on any failure the temporary is unlinked so nothing is
  // left beside the target.
  if (!fd.valid() || !writeAll(fd.get(), header) || ::fsync(fd.get()) != 0) {
    printError("quenda-idl: cannot write " + temporary + ": " + ::strerror(errno));
    ::unlink(temporary.c_str());
    return false;
  }
  fd.reset();
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    printError("quenda-idl: cannot write " + path + ": " + ::strerror(errno));
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace

int idlToolMain(int argc, char** argv) {
  const IdlCommandLine line = parseIdlCommandLine(argc, argv);
  // Help and version come before the error check, as the parser clears error for them. Exit codes:
  // 0 on success, 1 for a file or definition failure, 2 for a bad command line.
  if (line.help)
    return writeAll(STDOUT_FILENO, kUsage) ? 0 : 1;
  if (line.version)
    return writeAll(STDOUT_FILENO, std::string("quenda-idl ") + kVersionString + "\n") ? 0 : 1;
  if (!line.error.empty()) {
    printError(line.error);
    printError(std::string(kUsage, sizeof(kUsage) - 2));
    return 2;
  }
  const std::string& input = line.input;
  const std::string& output = line.output;
  std::string text;
  if (!readDefinitionFile(input, &text))
    return 1;
  InterfaceDefinition definition;
  std::string error;
  // checkCppNames must pass before generateHeader; both steps put a "SOURCE:LINE: reason" line in
  // error.
  if (!parseDefinition(text, input, &definition, &error) ||
      !checkCppNames(definition, input, &error)) {
    printError(error);
    return 1;
  }
  // The generated header names only the input's last path part: "defs/counter.idl" gives
  // "counter.idl".
  const size_t slash = input.rfind('/');
  const std::string header =
      generateHeader(definition, slash == std::string::npos ? input : input.substr(slash + 1));
  if (output.empty())
    return writeAll(STDOUT_FILENO, header) ? 0 : 1;
  return writeHeaderFile(output, header) ? 0 : 1;
}

}  // namespace quenda::idl
