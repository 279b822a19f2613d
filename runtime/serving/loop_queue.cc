// LoopQueue: users in turn, each turn worth kTurnBytes of replies.
#include "runtime/serving/loop_queue.h"

#include <algorithm>

namespace quenda {
namespace {

// The least a request costs, whatever its reply: reading and answering it is not free.
constexpr int64_t kRequestBytes = 256;

}  // namespace

void LoopQueue::push(uid_t uid, uint64_t connection) {
  std::deque<uint64_t>& queue = queues_[uid];
  if (queue.empty())
    turns_.push_back(uid);
  queue.push_back(connection);
}

void LoopQueue::runRound(const Answer& answer) {
  for (size_t turns = turns_.size(); turns > 0; --turns) {
    const uid_t uid = turns_.front();
    turns_.pop_front();
    // References into the maps stay valid while answer() pushes: they never rehash away
    // an element.
    std::deque<uint64_t>& queue = queues_[uid];
    int64_t& allowance = allowances_[uid];
    allowance += static_cast<int64_t>(kTurnBytes);
    while (!queue.empty() && allowance > 0) {
      const uint64_t connection = queue.front();
      queue.pop_front();
      if (const std::optional<size_t> bytes = answer(connection))
        allowance -= std::max(kRequestBytes, static_cast<int64_t>(*bytes));
    }
    if (queue.empty()) {
      // A user that has nothing waiting keeps no credit (nor debt) for later.
      queues_.erase(uid);
      allowances_.erase(uid);
    } else if (std::find(turns_.begin(), turns_.end(), uid) == turns_.end()) {
      // (A reply that went out at once may have let the user's next request in, which put
      // the user in line already.)
      turns_.push_back(uid);
    }
  }
}

void LoopQueue::clear() {
  queues_.clear();
  allowances_.clear();
  turns_.clear();
}

}  // namespace quenda
