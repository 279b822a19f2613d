// The loop's queue: users in turn by the bytes their replies come to, a debt carried into the
// next rounds, and a closed connection's request costing nothing.
#include "runtime/serving/loop_queue.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quenda {
namespace {

constexpr uid_t kAlice = 1000;
constexpr uid_t kBob = 1001;

struct Request {
  uid_t uid;
  uint64_t connection;
  std::optional<size_t> reply_bytes;  // nothing: its connection closed while it waited
};

TEST(LoopQueue, UsersTakeTurnsByTheBytesTheirRepliesComeTo) {
  struct Case {
    std::string name;
    std::vector<Request> requests;
    // The connections answered in each round, until the queue is empty.
    std::vector<std::vector<uint64_t>> rounds;
  };
  const std::vector<Case> cases = {
      {"a whole turn's reply lets the other user's small ones by",
       {{kAlice, 1, 64 * 1024}, {kAlice, 2, 64 * 1024}, {kBob, 3, 10}, {kBob, 4, 10}},
       {{1, 3, 4}, {2}}},
      {"a reply over a turn is a debt paid off in later rounds",
       {{kAlice, 1, 200 * 1024}, {kAlice, 2, 10}, {kBob, 3, 10}},
       {{1, 3}, {}, {}, {2}}},
      {"a closed connection's request costs nothing",
       {{kAlice, 1, std::nullopt}, {kAlice, 2, 64 * 1024 - 1}, {kAlice, 3, 10}},
       {{1, 2, 3}}},
      {"a request costs at least its reading",
       {{kAlice, 1, 64 * 1024 - 300}, {kAlice, 2, 0}, {kAlice, 3, 0}, {kAlice, 4, 0}},
       {{1, 2, 3}, {4}}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    LoopQueue queue;
    std::map<uint64_t, std::optional<size_t>> bytes;
    for (const Request& request : test.requests) {
      queue.push(request.uid, request.connection);
      bytes[request.connection] = request.reply_bytes;
    }
    std::vector<std::vector<uint64_t>> rounds;
    while (!queue.empty() && rounds.size() < 10) {
      rounds.emplace_back();
      queue.runRound([&](uint64_t connection) {
        rounds.back().push_back(connection);
        return bytes[connection];
      });
    }
    EXPECT_EQ(rounds, test.rounds);
  }
}

// The user is in line once, however its requests came: one turn a round.
TEST(LoopQueue, RequestsPushedWhileTheirUserIsAnsweredWaitForItsNextTurn) {
  LoopQueue queue;
  queue.push(kAlice, 1);
  queue.push(kBob, 2);
  std::vector<uint64_t> answered;
  const auto answer = [&](uint64_t connection) -> std::optional<size_t> {
    answered.push_back(connection);
    if (connection == 1) {
      // Replies that went out at once let more requests of the same user in.
      queue.push(kAlice, 3);
      queue.push(kAlice, 4);
    }
    return 64 * 1024;
  };
  for (const std::vector<uint64_t>& expected :
       {std::vector<uint64_t>{1, 2}, std::vector<uint64_t>{3}, std::vector<uint64_t>{4}}) {
    answered.clear();
    queue.runRound(answer);
    EXPECT_EQ(answered, expected);
  }
  EXPECT_TRUE(queue.empty());
}

}  // namespace
}  // namespace quenda
