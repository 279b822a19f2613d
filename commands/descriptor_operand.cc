// appendDescriptorOperand. A path is opened without blocking, so that a named pipe with no
// writer yet cannot hang mardle, and without becoming mardle's controlling terminal; the
// descriptor is made blocking again before it is passed, as the receiver expects of a file.
#include "commands/descriptor_operand.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "base/unique_fd.h"
#include "base/wire_format.h"

namespace mardle {
namespace {

std::string errorText(int error) {
  return std::string(::strerror(error));
}

// Why the parcel would not take the descriptor, in the user's terms.
std::string refusalText(quenda::status_t status) {
  switch (status) {
    case quenda::kBadValue:
      return "it is not open";
    case quenda::kTooLarge:
      return "a call passes at most " + std::to_string(quenda::wire::kMaxParcelDescriptors) +
             " descriptors";
    default:
      return errorText(EMFILE);
  }
}

// Every failure is a command-line error to the walk, whatever the parcel said.
quenda::status_t appendOpen(int fd, const std::string& what, quenda::Parcel* parcel,
                            std::string* error) {
  const quenda::status_t status = parcel->writeFileDescriptor(fd);
  if (status == quenda::kOk)
    return quenda::kOk;
  *error = "cannot pass " + what + " for 'fd': " + refusalText(status);
  return quenda::kBadValue;
}

}  // namespace

quenda::status_t appendDescriptorOperand(const char* operand, quenda::Parcel* parcel,
                                         std::string* error) {
  if (::strcmp(operand, "-") == 0)
    return appendOpen(STDIN_FILENO, "standard input", parcel, error);
  if (::strcmp(operand, "+") == 0)
    return appendOpen(STDOUT_FILENO, "standard output", parcel, error);

  quenda::UniqueFd file(::open(operand, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  const int flags = file.valid() ? ::fcntl(file.get(), F_GETFL) : -1;
  if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) < 0) {
    *error = std::string("cannot open ") + operand + " for 'fd': " + errorText(errno);
    return quenda::kBadValue;
  }
  return appendOpen(file.get(), operand, parcel, error);
}

}  // namespace mardle
