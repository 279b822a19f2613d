// The calling identity of the current thread. The transport sets it around each incoming
// transaction with ScopedCallingIdentity; everywhere else it is this process.
#include "quenda/calling_identity.h"

#include <unistd.h>

namespace quenda {
namespace {

thread_local CallerIdentity t_identity;
thread_local bool t_has_identity = false;

}  // namespace

CallerIdentity callingIdentity() {
  if (t_has_identity)
    return t_identity;
  return CallerIdentity{::getuid(), ::getpid(), 0, ::getgid()};
}

ScopedCallingIdentity::ScopedCallingIdentity(const CallerIdentity& identity)
    : previous_(t_identity), had_previous_(t_has_identity) {
  t_identity = identity;
  t_has_identity = true;
}

ScopedCallingIdentity::~ScopedCallingIdentity() {
  t_identity = previous_;
  t_has_identity = had_previous_;
}

}  // namespace quenda
