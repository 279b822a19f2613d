// RegistryTable: the order of names, the exact limits of a valid name, ownership by user,
// the table's size limits, and forgetting a closed connection's names.
#include "registry/registry_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quenda {
namespace {

constexpr CallerIdentity kAlice{1000, 100, 1};
constexpr CallerIdentity kAliceAgain{1000, 101, 2};
constexpr CallerIdentity kBob{1001, 200, 3};
constexpr CallerIdentity kRoot{0, 1, 4};

ObjectAddress at(uint32_t handle) {
  return ObjectAddress{"@quenda.test", handle};
}

std::vector<std::u16string> namesOf(const RegistryTable& table) {
  std::vector<std::u16string> names;
  for (const String16& name : table.names())
    names.emplace_back(name.view());
  return names;
}

TEST(RegistryTableNames, ListedSortedByCodeUnits) {
  RegistryTable table;
  for (const char* name : {"b", "a", "B", "ab", "\xc3\xa9"})
    ASSERT_EQ(table.add(String16(name), at(1), kAlice), kOk);
  EXPECT_EQ(namesOf(table), (std::vector<std::u16string>{u"B", u"a", u"ab", u"b", u"\u00e9"}));
  EXPECT_EQ(table.size(), 5u);
}

TEST(RegistryTableNames, PagesFollowEachOtherWithoutGapsOrRepeats) {
  RegistryTable table;
  for (const char* name : {"a", "b", "c", "d", "e"})
    ASSERT_EQ(table.add(String16(name), at(1), kAlice), kOk);
  bool more = false;
  // Each one-unit name costs 12 bytes: a budget of 24 gives two per page.
  Vector<String16> page = table.namesPage(nullptr, 24, &more);
  ASSERT_EQ(page.size(), 2u);
  EXPECT_TRUE(more);
  EXPECT_EQ(page[1], String16("b"));
  page = table.namesPage(&page[1], 24, &more);
  ASSERT_EQ(page.size(), 2u);
  EXPECT_EQ(page[0], String16("c"));
  page = table.namesPage(&page[1], 24, &more);
  ASSERT_EQ(page.size(), 1u);
  EXPECT_EQ(page[0], String16("e"));
  EXPECT_FALSE(more);
  // A budget too small for any name still makes progress.
  EXPECT_EQ(table.namesPage(nullptr, 1, &more).size(), 1u);
}

TEST(RegistryTableNames, LengthLimitsAreExact) {
  RegistryTable table;
  EXPECT_EQ(table.add(String16(std::u16string(255, u'n')), at(1), kAlice), kOk);
  EXPECT_EQ(table.add(String16(std::u16string(256, u'n')), at(1), kAlice), kBadValue);
  EXPECT_EQ(table.add(String16(), at(1), kAlice), kBadValue);
  EXPECT_EQ(table.add(String16("x"), at(1), kAlice), kOk);
  EXPECT_EQ(table.size(), 2u);
}

TEST(RegistryTableNames, ControlCharactersAndLoneSurrogatesAreRefused) {
  for (const char16_t bad : {u'\0', u'\x01', u'\n', u'\x1f', u'\x7f', u'\x80', u'\x9f'}) {
    EXPECT_FALSE(RegistryTable::isValidName(String16(std::u16string{u'a', bad, u'b'})))
        << static_cast<int>(bad);
  }
  EXPECT_TRUE(RegistryTable::isValidName(String16(u"a\u00a0b \u20ac")));
  EXPECT_TRUE(RegistryTable::isValidName(String16(std::u16string{u'a', 0xD83D, 0xDE00})));
  EXPECT_FALSE(RegistryTable::isValidName(String16(std::u16string{u'a', 0xD83D})));
  EXPECT_FALSE(RegistryTable::isValidName(String16(std::u16string{0xDE00, u'a'})));
  EXPECT_FALSE(RegistryTable::isValidName(String16(std::u16string{0xD83D, u'a', 0xDE00})));

  RegistryTable table;
  EXPECT_EQ(table.add(String16(u"bad\x1b"), at(1), kAlice), kBadValue);
  EXPECT_EQ(table.add(String16(std::u16string{0xD800}), at(1), kAlice), kBadValue);
  EXPECT_EQ(table.size(), 0u);
}

TEST(RegistryTableOwnership, OnlyTheOwnerOrRootReplaces) {
  RegistryTable table;
  ASSERT_EQ(table.add(String16("svc"), at(1), kAlice), kOk);

  EXPECT_EQ(table.add(String16("svc"), at(2), kBob), kPermissionDenied);
  EXPECT_EQ(table.find(String16("svc")), at(1));

  EXPECT_EQ(table.add(String16("svc"), at(3), kAliceAgain), kOk);
  EXPECT_EQ(table.find(String16("svc")), at(3));

  EXPECT_EQ(table.add(String16("svc"), at(4), kRoot), kOk);
  EXPECT_EQ(table.find(String16("svc")), at(4));
  // Root's registration is root's now.
  EXPECT_EQ(table.add(String16("svc"), at(5), kAlice), kPermissionDenied);
  EXPECT_EQ(table.size(), 1u);
  EXPECT_EQ(table.find(String16("other")), std::nullopt);
}

TEST(RegistryTableConnections, DropForgetsOnlyThatConnectionsNames) {
  RegistryTable table;
  ASSERT_EQ(table.add(String16("a1"), at(1), kAlice), kOk);
  ASSERT_EQ(table.add(String16("a2"), at(2), kAlice), kOk);
  ASSERT_EQ(table.add(String16("b1"), at(3), kBob), kOk);
  table.dropConnection(kAlice.connection);
  EXPECT_EQ(namesOf(table), std::vector<std::u16string>{u"b1"});
  table.dropConnection(999);
  EXPECT_EQ(table.size(), 1u);
}

TEST(RegistryTableConnections, ReplacementMovesTheNameToTheNewConnection) {
  RegistryTable table;
  ASSERT_EQ(table.add(String16("svc"), at(1), kAlice), kOk);
  ASSERT_EQ(table.add(String16("svc"), at(2), kAliceAgain), kOk);
  table.dropConnection(kAlice.connection);
  EXPECT_EQ(table.find(String16("svc")), at(2));
  table.dropConnection(kAliceAgain.connection);
  EXPECT_EQ(table.size(), 0u);
}

// One user alone may hold half the total; the next half of what is left, and so on.
TEST(RegistryTableLimits, EachUserHoldsAtMostHalfOfWhatOthersLeave) {
  RegistryTable table({.max_names = 4, .max_user_names = 10});
  ASSERT_EQ(table.add(String16("a1"), at(1), kAlice), kOk);
  ASSERT_EQ(table.add(String16("a2"), at(1), kAliceAgain), kOk);
  EXPECT_EQ(table.add(String16("a3"), at(1), kAlice), kNoMemory);
  // Replacing one's own name adds nothing, so it still works at the quota.
  EXPECT_EQ(table.add(String16("a1"), at(2), kAlice), kOk);
  ASSERT_EQ(table.add(String16("b1"), at(1), kBob), kOk);
  EXPECT_EQ(table.add(String16("b2"), at(1), kBob), kNoMemory);
  table.dropConnection(kAlice.connection);
  table.dropConnection(kAliceAgain.connection);
  EXPECT_EQ(table.add(String16("b2"), at(1), kBob), kOk);
}

// More connections give a user no more names: the quota is the user's, and names dropped
// with one connection are free again for any of its connections.
TEST(RegistryTableLimits, UserQuotaCountsEveryConnectionOfTheUser) {
  RegistryTable table({.max_names = 100, .max_user_names = 2});
  ASSERT_EQ(table.add(String16("a"), at(1), kAlice), kOk);
  ASSERT_EQ(table.add(String16("b"), at(1), kAliceAgain), kOk);
  EXPECT_EQ(table.add(String16("c"), at(1), kAliceAgain), kNoMemory);
  EXPECT_EQ(table.add(String16("c"), at(1), kAlice), kNoMemory);
  EXPECT_EQ(table.add(String16("c"), at(1), kBob), kOk);
  table.dropConnection(kAlice.connection);
  EXPECT_EQ(table.add(String16("d"), at(1), kAliceAgain), kOk);
  EXPECT_EQ(table.add(String16("e"), at(1), kAliceAgain), kNoMemory);
}

}  // namespace
}  // namespace quenda
