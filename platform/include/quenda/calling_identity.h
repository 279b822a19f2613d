// Who is calling: inside a transaction handler, the user and process that sent it.
//
// Outside a transaction, and for calls made inside this process, it is this process itself.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace quenda {

struct CallerIdentity {
  uid_t uid = 0;
  pid_t pid = 0;
  // Distinguishes the connections a process serves; 0 for calls inside this process.
  uint64_t connection = 0;
  // The caller's primary group.
  gid_t gid = 0;
};

CallerIdentity callingIdentity();

// Sets the identity that callingIdentity() gives on this thread for the lifetime of the
// scope; the transport sets it around each incoming transaction.
class ScopedCallingIdentity {
 public:
  explicit ScopedCallingIdentity(const CallerIdentity& identity);
  ~ScopedCallingIdentity();
  ScopedCallingIdentity(const ScopedCallingIdentity&) = delete;
  ScopedCallingIdentity& operator=(const ScopedCallingIdentity&) = delete;

 private:
  CallerIdentity previous_;
  bool had_previous_;
};

}  // namespace quenda
