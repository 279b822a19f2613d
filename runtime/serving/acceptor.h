// Acceptor: a server's listening socket on its event loop. Accepting waits for the end of the
// turn, so that the requests of clients already connected are answered first and a user who
// connects in a loop delays nobody's answer by a batch. Each client is admitted under the
// server's bound on connections and its ClientRules, then handed to the serving core. Out of
// descriptors or memory, accepting pauses until a connection closes or a moment has passed;
// meanwhile clients wait in the listener's queue instead of being refused. Loop thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "base/unique_fd.h"
#include "quenda/calling_identity.h"
#include "quenda/status.h"
#include "runtime/serving/client_rules.h"
#include "runtime/serving/event_loop.h"

namespace quenda {

class Acceptor {
 public:
  struct Options {
    size_t max_connections;
    ClientRules* rules;  // may be null
    ClientRules::Fixed fixed;
    std::function<void(const std::string& line)> log;  // may be empty
  };
  // How many clients are connected now.
  using Count = std::function<size_t()>;
  // Takes an admitted client: false when it cannot be served after all (its connection is
  // then released to the rules here, and the socket closed).
  using Take = std::function<bool(UniqueFd socket, const CallerIdentity& peer)>;

  Acceptor(EventLoop& loop, Options options, Count count, Take take);
  Acceptor(const Acceptor&) = delete;
  Acceptor& operator=(const Acceptor&) = delete;

  // Watches listener, a listening stream socket (made non-blocking here).
  [[nodiscard]] status_t start(UniqueFd listener);
  // Stops watching and closes the listener.
  void stop();
  // At the end of a turn: accepts what waits when the listener was ready, and takes up
  // accepting again once a pause is over. Gives when to call again at the latest, while
  // paused.
  std::optional<std::chrono::steady_clock::time_point> endTurn();
  // A connection has closed: a descriptor is free again.
  void resume() { setAccepting(true); }

 private:
  void acceptQueued();
  void admit(UniqueFd socket);
  void setAccepting(bool accepting);

  EventLoop& loop_;
  const Options options_;
  const Count count_;
  const Take take_;
  UniqueFd listener_;
  bool accepting_ = true;
  bool pending_ = false;  // the listener was ready this turn
  std::chrono::steady_clock::time_point retry_at_{};
};

}  // namespace quenda
