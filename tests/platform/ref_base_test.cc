// sp<> and RefBase: which operations change the strong count, that the object is destroyed
// exactly once when the last reference goes, and that underflow aborts.
#include "quenda/ref_base.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace quenda {
namespace {

// Counted records its destruction in an int the test owns, so a test can check exactly when, and
// how many times, an object was destroyed; that int must outlive the object.
class Counted : public RefBase {
 public:
  explicit Counted(int* destroyed) : destroyed_(destroyed) {}
  ~Counted() override { ++*destroyed_; }

 private:
  int* destroyed_;
};

// DerivedCounted adds no state; it exists so that cast<> has a subtype to find or miss.
class DerivedCounted final : public Counted {
 public:
  using Counted::Counted;
};

TEST(StrongReference, CopyIncrementsAndDestroyDecrements) {
  int destroyed = 0;
  sp<Counted> first = sp<Counted>::make(&destroyed);
  EXPECT_EQ(first->strongCount(), 1);
  {
    sp<Counted> second = first;
    EXPECT_EQ(first->strongCount(), 2);
    sp<Counted> third;
    // Copy-assigning into an empty sp takes the count from 2 to 3; leaving the block drops second
    // and third and brings it back to 1.
    third = second;
    EXPECT_EQ(first->strongCount(), 3);
  }
  EXPECT_EQ(first->strongCount(), 1);
  EXPECT_EQ(destroyed, 0);
}

TEST(StrongReference, MoveTransfersWithoutCounting) {
  int destroyed = 0;
  sp<Counted> first = sp<Counted>::make(&destroyed);
  Counted* raw = first.get();
  // A move leaves the source null and the count unchanged at 1, for a plain move, a move
  // assignment and the conversion to sp<RefBase> alike.
  sp<Counted> second = std::move(first);
  EXPECT_EQ(first,
            nullptr);  // NOLINT(bugprone-use-after-move): the moved-from state is the contract.
  EXPECT_EQ(raw->strongCount(), 1);
  sp<Counted> third;
  third = std::move(second);
  EXPECT_EQ(raw->strongCount(), 1);
  sp<RefBase> upcast = std::move(third);
  EXPECT_EQ(raw->strongCount(), 1);
  EXPECT_EQ(destroyed, 0);
}

TEST(StrongReference, NullReferencesCountNothing) {
  sp<Counted> empty;
  sp<Counted> copy = empty;
  sp<Counted> assigned;
  assigned = empty;
  EXPECT_FALSE(copy);
  EXPECT_EQ(assigned, nullptr);
}

TEST(StrongReference, LastReleaseDestroysExactlyOnce) {
  int destroyed = 0;
  sp<Counted> first = sp<Counted>::make(&destroyed);
  sp<Counted> second = first;
  first = nullptr;
  EXPECT_EQ(destroyed, 0);
  // Replacing second drops the old object's last reference, so destroyed goes from 0 to 1;
  // clearing second then takes it to 2.
  second = sp<Counted>::make(&destroyed);  // the old object's last reference goes here
  EXPECT_EQ(destroyed, 1);
  second = nullptr;
  EXPECT_EQ(destroyed, 2);
}

TEST(StrongReference, SelfAssignmentKeepsTheObject) {
  int destroyed = 0;
  sp<Counted> only = sp<Counted>::make(&destroyed);
  sp<Counted>& alias = only;
  // The count stays at 1 and destroyed at 0, so assigning an sp to itself never lets the count
  // reach zero.
  only = alias;
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(only->strongCount(), 1);
}

TEST(StrongReference, CastFindsTheDerivedTypeOrNull) {
  int destroyed = 0;
  sp<Counted> base = sp<DerivedCounted>::make(&destroyed);
  EXPECT_NE(base.cast<DerivedCounted>(), nullptr);
  sp<Counted> plain = sp<Counted>::make(&destroyed);
  // A failed cast gives null and leaves plain's count untouched.
  EXPECT_EQ(plain.cast<DerivedCounted>(), nullptr);
  EXPECT_EQ(plain->strongCount(), 1);
}

TEST(StrongReference, CountsAreExactAcrossThreads) {
  int destroyed = 0;
  // Four threads each take and drop two copies 20,000 times, 160,000 increments and as many
  // decrements; the count ends at exactly 1 only if none is lost.
  const sp<Counted> shared = sp<Counted>::make(&destroyed);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&shared] {
      for (int i = 0; i < 20'000; ++i) {
        sp<Counted> copy = shared;
        sp<Counted> another = copy;
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(shared->strongCount(), 1);
  EXPECT_EQ(destroyed, 0);
}

TEST(StrongReferenceDeathTest, UnderflowAborts) {
  // The threadsafe style re-runs the test binary for the death check, since other tests here start
  // threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  int destroyed = 0;
  // A stack object that was never held by an sp has a strong count of 0, so one decStrong
  // underflows it.
  Counted never_referenced(&destroyed);
  EXPECT_DEATH(never_referenced.decStrong(nullptr), "strong count underflow");
}

}  // namespace
}  // namespace quenda
