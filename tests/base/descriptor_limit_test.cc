// raiseDescriptorLimit: up to what is asked, never past the hard limit, never down.
#include "base/descriptor_limit.h"

#include <gtest/gtest.h>

namespace quenda {
namespace {

rlim_t softLimit() {
  rlimit limit;
  EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  return limit.rlim_cur;
}

TEST(DescriptorLimitTest, RaisesTowardWhatIsAskedWithinTheHardLimit) {
  rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  if (saved.rlim_max == RLIM_INFINITY || saved.rlim_max < 200)
    GTEST_SKIP() << "the hard descriptor limit is unbounded or below 200";
  rlimit low = saved;
  low.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);

  const rlim_t hard = saved.rlim_max;
  const struct {
    rlim_t wanted;
    rlim_t soft_after;
  } steps[] = {
      {100, 100},             // raised to what is asked
      {80, 100},              // never lowered
      {RLIM_INFINITY, hard},  // as far as the hard limit
      {hard + 1, hard},       // never past it
  };
  for (const auto& step : steps) {
    raiseDescriptorLimit(step.wanted);
    EXPECT_EQ(softLimit(), step.soft_after) << "asked " << step.wanted;
  }
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
}

}  // namespace
}  // namespace quenda
