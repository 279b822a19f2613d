// The registry's check of a registration's endpoint. Nothing is ever sent on the connection it
// makes; it is closed at once, or kept for the caller to watch.
#include "registry/daemon/endpoint_check.h"

#include <errno.h>
#include <sys/stat.h>

#include "base/wire_format.h"
#include "runtime/io/endpoint_proof.h"
#include "runtime/io/unix_socket.h"

namespace quenda {

EndpointCheck::EndpointCheck(std::string registry_socket)
    : registry_socket_(std::move(registry_socket)) {
  struct stat status {};
  if (!registry_socket_.empty() && registry_socket_.front() != '@' &&
      ::stat(registry_socket_.c_str(), &status) == 0) {
    registry_file_known_ = true;
    registry_device_ = status.st_dev;
    registry_inode_ = status.st_ino;
  }
}

status_t EndpointCheck::check(const std::string& endpoint, const CallerIdentity& caller,
                              bool any_process, UniqueFd* proof, pid_t* listener_pid,
                              UniqueFd* held, bool* proven) const {
  if (endpoint.empty() || endpoint.size() > wire::kMaxEndpointLength ||
      endpoint.find('\0') != std::string::npos)
    return kBadValue;
  if (endpoint.front() != '/' && endpoint.front() != '@')
    return kBadValue;  // a relative path means something else to every process
  if (endpoint == "@" || endpoint == registry_socket_)
    return kBadValue;
  if (endpoint.front() == '/' && registry_file_known_) {
    struct stat status {};
    if (::stat(endpoint.c_str(), &status) == 0 && status.st_dev == registry_device_ &&
        status.st_ino == registry_inode_)
      return kBadValue;
  }

  UniqueFd connection;
  CallerIdentity listener;
  status_t status =
      connectToOwnedEndpoint(endpoint, caller.uid, std::nullopt, &connection, &listener);
  const bool kept_out = status == -EACCES && endpoint.front() == '/';
  if (kept_out) {
    // The file's mode or a folder on its path keeps the registry out: the registrant's own
    // connection to it tells who listens there, or the registrant learns why it failed.
    if (proof == nullptr || !proof->valid())
      return kEndpointUnreachable;
    status = readEndpointProof(proof->get(), endpoint, &listener);
    if (status == kOk)
      connection = std::move(*proof);
    else if (status != kDeadObject)
      return kPermissionDenied;
  }
  switch (status) {
    case kOk:
      break;
    case kBadValue:
    case kTimedOut:
    case kPermissionDenied:
    case kDeadObject:  // a proof whose listener has gone
      return status;
    case -ECONNREFUSED:
    case -ENOENT:
    case -ENOTDIR:
      return kDeadObject;
    default:
      return kPermissionDenied;
  }
  if (listener.uid != caller.uid || (!any_process && listener.pid != caller.pid))
    return kPermissionDenied;
  if (listener_pid != nullptr)
    *listener_pid = listener.pid;
  if (held != nullptr)
    *held = std::move(connection);
  if (proven != nullptr)
    *proven = kept_out;
  return kOk;
}

}  // namespace quenda
