// The share rule that every per-user limit of the daemon follows, probed at N and N+1.
#include "registry/daemon/user_accounts.h"

#include <gtest/gtest.h>

#include "registry/shared_quota.h"

namespace quenda {
namespace {

constexpr uid_t kAlice = 1000;
constexpr uid_t kBob = 1001;
constexpr uid_t kCarol = 1002;

TEST(SharedQuota, AUserGetsItsCapWhenTheTotalIsLarge) {
  SharedQuota quota(1000, 3);
  ASSERT_TRUE(quota.charge(kAlice, 3));
  EXPECT_FALSE(quota.charge(kAlice, 1));
  EXPECT_TRUE(quota.charge(kBob, 3));
  quota.release(kAlice, 1);
  EXPECT_TRUE(quota.charge(kAlice, 1));
  EXPECT_EQ(quota.used(kAlice), 3u);
  EXPECT_EQ(quota.totalUsed(), 6u);
}

TEST(SharedQuota, EachUserHoldsAtMostHalfOfWhatTheOthersLeave) {
  SharedQuota quota(16, 100);
  EXPECT_EQ(quota.allowance(kAlice), 8u);
  ASSERT_TRUE(quota.charge(kAlice, 8));
  EXPECT_FALSE(quota.charge(kAlice, 1));
  EXPECT_EQ(quota.allowance(kBob), 4u);
  ASSERT_TRUE(quota.charge(kBob, 4));
  EXPECT_FALSE(quota.charge(kBob, 1));
  // A third user still finds room: one user can never lock the others out.
  EXPECT_EQ(quota.allowance(kCarol), 2u);
  EXPECT_TRUE(quota.charge(kCarol, 2));
  EXPECT_FALSE(quota.charge(kCarol, 1));
}

TEST(SharedQuota, ALargeChargeIsAllOrNothing) {
  SharedQuota quota(100, 10);
  ASSERT_TRUE(quota.charge(kAlice, 6));
  EXPECT_FALSE(quota.charge(kAlice, 5));
  EXPECT_EQ(quota.used(kAlice), 6u);
  EXPECT_TRUE(quota.charge(kAlice, 4));
}

TEST(UserAccounts, ConnectionsAndOutputAreChargedToTheUserNotTheConnection) {
  UserAccounts accounts({.max_connections = 100,
                         .max_user_connections = 2,
                         .max_output_bytes = 1000,
                         .max_user_output_bytes = 300});
  const CallerIdentity first{kAlice, 10, 1};
  const CallerIdentity second{kAlice, 11, 2};
  ASSERT_TRUE(accounts.chargeConnection(first));
  ASSERT_TRUE(accounts.chargeConnection(second));
  EXPECT_FALSE(accounts.chargeConnection({kAlice, 12, 3}));
  EXPECT_TRUE(accounts.chargeConnection({kBob, 20, 4}));
  accounts.releaseConnection(first);
  EXPECT_TRUE(accounts.chargeConnection({kAlice, 12, 3}));

  ASSERT_TRUE(accounts.chargeOutput(kAlice, 300));
  EXPECT_FALSE(accounts.chargeOutput(kAlice, 1));
  EXPECT_TRUE(accounts.chargeOutput(kBob, 300));
  accounts.releaseOutput(kAlice, 300);
  EXPECT_TRUE(accounts.chargeOutput(kAlice, 1));
  // The room a user is told of is what a charge takes, to the byte.
  EXPECT_EQ(accounts.outputRoom(kAlice), 299u);
  EXPECT_FALSE(accounts.chargeOutput(kAlice, 300));
  EXPECT_TRUE(accounts.chargeOutput(kAlice, 299));
  EXPECT_EQ(accounts.outputRoom(kAlice), 0u);
}

}  // namespace
}  // namespace quenda
