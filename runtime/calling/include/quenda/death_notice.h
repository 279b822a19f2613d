// Death notices: whoever holds a proxy can ask to be told when the process that hosts the
// object goes away (it ended, was killed, or closed its endpoint). The runtime holds one
// idle connection to that process for each notice and one thread watches them all, so the
// notice comes as soon as the kernel closes the process's sockets, whether or not the
// object had a registered name.
#pragma once

#include <cstdint>
#include <functional>

#include "quenda/ibinder.h"
#include "quenda/status.h"

namespace quenda {

// A notice asked for; cancelled when it is destroyed or reassigned. Move-only.
class DeathNotice {
 public:
  DeathNotice() = default;
  DeathNotice(DeathNotice&& other) noexcept;
  DeathNotice& operator=(DeathNotice&& other) noexcept;
  DeathNotice(const DeathNotice&) = delete;
  DeathNotice& operator=(const DeathNotice&) = delete;
  ~DeathNotice();

  // Once this returns, on_death is not running and never runs (unless it called this itself,
  // from the notice's own thread). Safe to call more than once.
  void cancel();
  // Whether a notice is still to come.
  bool pending() const;

 private:
  friend status_t requestDeathNotice(const sp<IBinder>&, std::function<void()>, DeathNotice*);
  explicit DeathNotice(uint64_t id) : id_(id) {}
  uint64_t id_ = 0;
};

// Runs on_death once, on the runtime's watching thread, when the process hosting object goes
// away; it should be short and must not wait for other notices. kOk with *notice holding the
// request; kDeadObject when the process is gone already (on_death is not run); kInvalidOperation
// for an object of this process, which lives as long as the caller; kBadValue for a null one;
// kNoMemory when no thread can be had, kTooManyFiles when no descriptor.
[[nodiscard]] status_t requestDeathNotice(const sp<IBinder>& object, std::function<void()> on_death,
                                          DeathNotice* notice);

}  // namespace quenda
