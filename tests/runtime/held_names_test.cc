// HeldNames: each name once, in first-registration order, found again after the index grows,
// pointed at a new object in place, and removed without disturbing the others' order.
#include "runtime/calling/held_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quenda/serve.h"

namespace quenda {
namespace {

sp<IBinder> anObject() {
  return makeServiceObject("test.IHeld", {});
}

std::vector<std::u16string> namesOf(const HeldNames& held) {
  std::vector<std::u16string> names;
  for (size_t i = 0; i < held.size(); ++i)
    names.emplace_back(held.name(i));
  return names;
}

TEST(HeldNames, KeepsFirstRegistrationOrderAndPointsANameHeldAgainAtItsNewObject) {
  HeldNames held;
  const sp<IBinder> first = anObject();
  const sp<IBinder> second = anObject();
  held.put(u"b", first);
  held.put(u"a", first);
  held.put(u"b", second);
  EXPECT_EQ(namesOf(held), (std::vector<std::u16string>{u"b", u"a"}));
  EXPECT_EQ(held.object(0), second);
  EXPECT_EQ(held.object(1), first);
}

TEST(HeldNames, ManyNamesStayFindableAcrossIndexGrowth) {
  HeldNames held;
  const sp<IBinder> object = anObject();
  const sp<IBinder> other = anObject();
  constexpr size_t kNames = 5000;
  for (size_t i = 0; i < kNames; ++i) {
    const std::string text = "n" + std::to_string(i);
    held.put(std::u16string(text.begin(), text.end()), object);
  }
  // Every name put again is found, not added a second time.
  for (size_t i = 0; i < kNames; i += 7) {
    const std::string text = "n" + std::to_string(i);
    held.put(std::u16string(text.begin(), text.end()), other);
  }
  ASSERT_EQ(held.size(), kNames);
  for (size_t i = 0; i < kNames; ++i) {
    const std::string text = "n" + std::to_string(i);
    EXPECT_EQ(held.name(i), std::u16string(text.begin(), text.end()));
    EXPECT_EQ(held.object(i), i % 7 == 0 ? other : object) << i;
  }
}

TEST(HeldNames, RemoveForgetsOneNameAndKeepsTheOthersInOrder) {
  const struct {
    std::u16string removed;
    bool was_held;
    std::vector<std::u16string> left;
  } cases[] = {
      {u"a", true, {u"b", u"c"}},       {u"b", true, {u"a", u"c"}},
      {u"c", true, {u"a", u"b"}},       {u"d", false, {u"a", u"b", u"c"}},
      {u"", false, {u"a", u"b", u"c"}},
  };
  const sp<IBinder> object = anObject();
  for (const auto& c : cases) {
    HeldNames held;
    for (const char16_t* name : {u"a", u"b", u"c"})
      held.put(name, object);
    EXPECT_EQ(held.remove(c.removed), c.was_held);
    EXPECT_EQ(namesOf(held), c.left);
    // What is left is still found: putting it again adds nothing.
    held.put(u"a", object);
    EXPECT_EQ(held.size(), c.was_held && c.removed == u"a" ? 3U : c.left.size());
  }
}

TEST(HeldNames, RemoveFromEmptyIsFalse) {
  HeldNames held;
  EXPECT_FALSE(held.remove(u"a"));
  EXPECT_EQ(held.size(), 0U);
}

}  // namespace
}  // namespace quenda
