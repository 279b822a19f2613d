// Detached threads with signals blocked, started through pthreads so that a refusal is a
// status rather than an exception.
#include "base/detached_thread.h"

#include <pthread.h>
#include <signal.h>

#include <memory>

namespace quenda {
namespace {

void* runBody(void* argument) {
  // Takes back the ownership handed over by startDetachedThread.
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(argument));
  (*body)();
  return nullptr;
}

}  // namespace

bool startDetachedThread(std::function<void()> body) {
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) != 0)
    return false;
  ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);

  // A new thread inherits the creator's mask: block the asynchronous signals while creating
  // it. Faults stay deliverable, so crash handlers still see them.
  sigset_t blocked;
  sigset_t previous;
  ::sigfillset(&blocked);
  for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS})
    ::sigdelset(&blocked, fault);
  ::pthread_sigmask(SIG_SETMASK, &blocked, &previous);
  pthread_t thread;
  const int error = ::pthread_create(&thread, &attributes, runBody, owned.get());
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ::pthread_attr_destroy(&attributes);
  if (error != 0)
    return false;
  owned.release();  // now owned by runBody
  return true;
}

}  // namespace quenda
