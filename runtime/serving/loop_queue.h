// LoopQueue: the requests a server answers on its event loop's own thread (the registry
// object in its daemon), one queue per user, and the users in turn by the bytes their answers
// produce, so that one busy user cannot starve the others: a user asking for whole listing
// pages waits several turns for each while one asking small questions gets many answered per
// turn. Holds connection ids, not the requests. Not thread-safe: the loop's thread only.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <unordered_map>

namespace quenda {

class LoopQueue {
 public:
  // What a user's requests answered on the loop may produce per turn, in reply bytes.
  static constexpr size_t kTurnBytes = 64 * 1024;

  // Answers the request waiting on connection: the bytes its reply came to (kTurnBytes ends
  // its user's turn), or nothing when no request was waiting there any more (its connection
  // closed meanwhile).
  using Answer = std::function<std::optional<size_t>(uint64_t connection)>;

  // Puts connection's request, of uid's user, at the end of that user's queue.
  void push(uid_t uid, uint64_t connection);
  // One round: each user in line gets one turn, answering requests while its allowance lasts.
  // answer may push() (a reply that went out at once may let a user's next request in).
  void runRound(const Answer& answer);
  // Whether any request waits.
  bool empty() const { return turns_.empty(); }
  void clear();

 private:
  std::unordered_map<uid_t, std::deque<uint64_t>> queues_;
  // Each user's allowance of reply bytes left in its turn (it may be owed from an earlier one).
  std::unordered_map<uid_t, int64_t> allowances_;
  std::deque<uid_t> turns_;
};

}  // namespace quenda
