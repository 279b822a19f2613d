// Reading and writing the reservation file. The file is the daemon's own: one that a user
// other than the daemon's, root or the owner of its folder could have put there, or that is
// not a plain file, reserves nothing. The daemon's user may change between two runs on the
// same path (root, then the packaged unit's user, or the other way round), so the file is
// readable by every user, whatever the umask: the names and their users are no secret (a
// find answers the owner's uid), and a file only its writer could read would leave the next
// daemon of another user without reservations.
#include "registry/daemon/name_reservations.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <optional>
#include <string_view>

#include "base/unique_fd.h"
#include "quenda/string8.h"
#include "registry/daemon/socket_path.h"
#include "registry/registry_table.h"

namespace quenda {
namespace {

constexpr mode_t kFileMode = 0644;

bool trustedOwner(uid_t owner, const std::string& path) {
  return owner == ::geteuid() || owner == 0 || socketFolderOwner(path) == owner;
}

// A name is at most 255 UTF-16 units, each at most 3 bytes of UTF-8; with its user and
// separators a line stays under 800 bytes. The registry holds at most a few hundred thousand.
constexpr size_t kMaxFileBytes = size_t{256} << 20;
constexpr size_t kMaxLineBytes = 800;
// What the file is written in: lines gather to this and go out.
constexpr size_t kWriteBufferBytes = 64 * 1024;

[[nodiscard]] status_t writeWhole(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      return written < 0 ? -errno : -EIO;
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return kOk;
}

}  // namespace

std::string NameReservations::pathFor(const std::string& endpoint) {
  if (endpoint.empty() || endpoint.front() != '/')
    return std::string();
  return endpoint + ".names";
}

void NameReservations::load(const std::string& path, Clock::time_point now, Clock::duration grace,
                            std::string* warning) {
  reserved_.clear();
  until_ = now + grace;
  if (path.empty())
    return;
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid()) {
    if (errno == EACCES)
      *warning = path + ": cannot read: " + std::strerror(errno) +
                 " (left by a registry of another user; remove it)";
    else if (errno != ENOENT)
      *warning = path + ": cannot read: " + std::strerror(errno);
    return;
  }
  struct stat status {};
  if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      !trustedOwner(status.st_uid, path) || static_cast<uint64_t>(status.st_size) > kMaxFileBytes) {
    *warning = path + ": not a file of the registry's own, ignored";
    return;
  }
  std::string text(static_cast<size_t>(status.st_size), '\0');
  size_t length = 0;
  while (length < text.size()) {
    const ssize_t got = ::read(file.get(), text.data() + length, text.size() - length);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      break;
    length += static_cast<size_t>(got);
  }
  std::string_view rest(text.data(), length);
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    if (end == std::string_view::npos)
      break;  // a line cut short is no reservation
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    const size_t blank = line.find(' ');
    if (blank == std::string_view::npos)
      continue;
    uint32_t uid = 0;
    const auto [stop, error] = std::from_chars(line.data(), line.data() + blank, uid);
    if (error != std::errc() || stop != line.data() + blank)
      continue;
    const std::string_view word = line.substr(blank + 1);
    String16 name = decodeUtf8(word);
    if (RegistryTable::isValidName(name) && printableFromUtf16(name.view()).view() == word)
      reserved_.emplace(std::move(name), static_cast<uid_t>(uid));
  }
}

bool NameReservations::reservedForAnother(const String16& name, uid_t uid, Clock::time_point now,
                                          uid_t* holder) const {
  if (now >= until_)
    return false;
  const auto found = reserved_.find(name);
  if (found == reserved_.end() || found->second == uid)
    return false;
  *holder = found->second;
  return true;
}

status_t NameReservations::write(const std::string& path, const Owners& owners) {
  return writeLines(path, [&owners](const Line& line) {
    for (const auto& [name, uid] : owners)
      line(name, uid);
  });
}

status_t NameReservations::writeLines(const std::string& path,
                                      const std::function<void(const Line&)>& produce) {
  const std::string temporary = path + ".new";
  (void)::unlink(temporary.c_str());
  const UniqueFd file(
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode));
  if (!file.valid())
    return -errno;
  // The umask (0077 in the packaged unit) would leave it to its writer's user alone.
  status_t status = ::fchmod(file.get(), kFileMode) == 0 ? kOk : -errno;
  std::string buffer;
  buffer.reserve(kWriteBufferBytes + kMaxLineBytes);
  produce([&](const String16& name, uid_t owner) {
    if (status != kOk)
      return;
    buffer += std::to_string(owner);
    buffer += ' ';
    buffer += printableFromUtf16(name.view()).view();
    buffer += '\n';
    if (buffer.size() >= kWriteBufferBytes) {
      status = writeWhole(file.get(), buffer);
      buffer.clear();
    }
  });
  if (status == kOk)
    status = writeWhole(file.get(), buffer);
  if (status == kOk && ::rename(temporary.c_str(), path.c_str()) != 0)
    status = -errno;
  if (status != kOk)
    (void)::unlink(temporary.c_str());
  return status;
}

}  // namespace quenda
