// The defaults and bounds that more than one floor relies on, each stated once with its
// reason: where the registry lives, how long a transaction may wait, how long a waiting
// thread may spin, and how many workers a serving process runs and keeps.
#pragma once

#include <chrono>
#include <cstddef>

namespace quenda::defaults {

// The registry's socket, and the variable that names another (ignored by privileged
// processes, which always use the system registry).
inline constexpr char kRegistryPath[] = "/run/quenda/registry";
inline constexpr char kRegistryVariable[] = "QUENDA_REGISTRY";
// A user's own registry: this below the folder XDG_RUNTIME_DIR names (the user's private
// runtime folder, /run/user/UID under a login manager).
inline constexpr char kUserRegistryFolderVariable[] = "XDG_RUNTIME_DIR";
inline constexpr char kUserRegistrySuffix[] = "/quenda/registry";

// How long a transaction waits for its reply unless the program or the environment says
// otherwise, and the variable that may say so.
inline constexpr std::chrono::milliseconds kTransactionTimeout{30'000};
inline constexpr char kTransactionTimeoutVariable[] = "QUENDA_TRANSACTION_TIMEOUT_MS";
// The longest time limit any option or variable accepts: a day. More is surely a typing
// error, and every deadline arithmetic stays far from overflowing.
inline constexpr std::chrono::milliseconds kLongestTimeLimit = std::chrono::hours(24);

// A waiting thread keeps its CPU at most this long before it sleeps: about what a wake-up of
// an idle CPU costs on a virtual machine, so that a spin never costs more than it can save.
inline constexpr std::chrono::microseconds kLongestSpin{50};
// The variable that chooses how the runtime's threads wait for their peers: "adaptive" (the
// default) or "block" (runtime/waiting/wait_policy.h).
inline constexpr char kWaitVariable[] = "QUENDA_WAIT";
// The shortest spin worth starting: a few yields.
inline constexpr std::chrono::microseconds kShortestSpin{5};
// Where no spin is allowed, a worker that answered a request may still sleep this long for the
// same client's next one, holding the connection as a thread of its own would: one wake-up per
// call instead of a hand-over through the loop. Short, because other requests may be queued
// for that worker meanwhile.
inline constexpr std::chrono::microseconds kLongestFollowUpHold{1000};

// Workers that run handlers in one serving process, and how many one object may hold: half,
// so a handler that never returns leaves the process's other objects the rest.
inline constexpr size_t kServingWorkers = 16;
inline constexpr size_t kWorkersPerObject = kServingWorkers / 2;
// Workers that may wait aside for their clients' next requests, asleep, counting against
// neither bound above: a client that calls in a loop is then answered by one thread, one
// wake-up per call. A sleeping thread costs its stack and no CPU.
inline constexpr size_t kWaitingWorkers = 64;
// How long such a worker waits before it hands the connection back to the loop: long
// enough to cover a client's pauses between calls, short enough that an idle connection
// soon gives its thread back.
inline constexpr std::chrono::milliseconds kLongestAsideWait{200};
// A worker idle this long ends, down to kWorkersKept: a burst of clients may start every
// worker the bounds above allow (some 80 threads), and without an end they would stay for the
// process's life. Long next to the pauses of a client that calls now and then, so that steady
// traffic never pays for starting threads again.
inline constexpr std::chrono::milliseconds kIdleWorkerLifetime{10'000};
// Workers kept however long they idle, besides those waiting aside: one, which is what a
// client that calls in a loop needs (its worker answers it and waits aside between calls),
// so that the request the loop hands over after a pause finds a thread without starting one.
inline constexpr size_t kWorkersKept = 1;

}  // namespace quenda::defaults
