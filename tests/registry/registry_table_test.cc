// RegistryTable: the order of names, the exact limits of a valid name, a live name held by
// its connection alone, the table's size limits, and forgetting a closed connection's names.
#include "registry/registry_table.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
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

std::optional<ObjectAddress> addressOf(const RegistryTable& table, const char* name) {
  const auto found = table.find(String16(name));
  if (!found.has_value())
    return std::nullopt;
  return found->address;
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
  EXPECT_TRUE(RegistryTable::isValidName(String16(u"a.b-c_d\u20ac\u00e9")));
  EXPECT_TRUE(RegistryTable::isValidName(String16(std::u16string{u'a', 0xD83D, 0xDE00})));
  EXPECT_FALSE(RegistryTable::isValidName(String16(std::u16string{u'a', 0xD83D})));
  EXPECT_FALSE(RegistryTable::isValidName(String16(std::u16string{0xDE00, u'a'})));
  EXPECT_FALSE(RegistryTable::isValidName(String16(std::u16string{0xD83D, u'a', 0xDE00})));

  RegistryTable table;
  EXPECT_EQ(table.add(String16(u"bad\x1b"), at(1), kAlice), kBadValue);
  EXPECT_EQ(table.add(String16(std::u16string{0xD800}), at(1), kAlice), kBadValue);
  EXPECT_EQ(table.size(), 0u);
}

// Characters that would let two different names look alike, or make a listing look other
// than it is, each inside an otherwise good name. Supplementary code points are written as
// their surrogate pairs.
struct RefusedCharacter {
  const char* what;
  std::u16string units;
};

const RefusedCharacter kRefusedCharacters[] = {
    {"right-to-left override", u"\u202e"},
    {"left-to-right embedding", u"\u202a"},
    {"pop directional formatting", u"\u202c"},
    {"left-to-right isolate", u"\u2066"},
    {"first strong isolate", u"\u2068"},
    {"pop directional isolate", u"\u2069"},
    {"left-to-right mark", u"\u200e"},
    {"right-to-left mark", u"\u200f"},
    {"arabic letter mark", u"\u061c"},
    {"zero-width space", u"\u200b"},
    {"zero-width non-joiner", u"\u200c"},
    {"zero-width joiner", u"\u200d"},
    {"word joiner", u"\u2060"},
    {"byte-order mark", u"\ufeff"},
    {"soft hyphen", u"\u00ad"},
    {"interlinear annotation anchor", u"\ufff9"},
    {"language tag", std::u16string{0xDB40, 0xDC01}},
    {"line separator", u"\u2028"},
    {"paragraph separator", u"\u2029"},
    {"space", u" "},
    {"tab", u"\t"},
    {"no-break space", u"\u00a0"},
    {"next line", u"\u0085"},
    {"ogham space mark", u"\u1680"},
    {"en quad", u"\u2000"},
    {"hair space", u"\u200a"},
    {"narrow no-break space", u"\u202f"},
    {"medium mathematical space", u"\u205f"},
    {"ideographic space", u"\u3000"},
    {"combining grapheme joiner", u"\u034f"},
    {"hangul filler", u"\u3164"},
    {"variation selector", u"\ufe0f"},
    {"private use, first", u"\ue000"},
    {"private use, last in the BMP", u"\uf8ff"},
    {"private use, plane 15", std::u16string{0xDB80, 0xDC00}},
    {"private use, plane 16", std::u16string{0xDBFF, 0xDFFD}},
    {"noncharacter U+FDD0", u"\ufdd0"},
    {"noncharacter U+FDEF", u"\ufdef"},
    {"noncharacter U+FFFE", u"\ufffe"},
    {"noncharacter U+FFFF", u"\uffff"},
    {"noncharacter U+1FFFE", std::u16string{0xD83F, 0xDFFE}},
    {"noncharacter U+10FFFF", std::u16string{0xDBFF, 0xDFFF}},
};

TEST(RegistryTableNames, InvisibleSeparatingAndUnassignableCharactersAreRefused) {
  for (const RefusedCharacter& refused : kRefusedCharacters) {
    for (const std::u16string& name :
         {u"demo" + refused.units, refused.units + u"demo", u"de" + refused.units + u"mo"}) {
      EXPECT_FALSE(RegistryTable::isValidName(String16(name))) << refused.what;
    }
  }
}

TEST(RegistryTableNames, NeighboursOfRefusedRangesAreAccepted) {
  // The code points just outside each refused range: a table off by one shows here.
  for (const std::u16string& allowed : std::initializer_list<std::u16string>{
           u"\u00ac", u"\u00ae", u"\u2010", u"\u2027", u"\u2030", u"\u205e", u"\u3001", u"\ud7ff",
           u"\uf900", u"\ufdcf", u"\ufdf0", u"\ufe10", u"\ufffd", std::u16string{0xD83C, 0xDF89}}) {
    EXPECT_TRUE(RegistryTable::isValidName(String16(u"demo" + allowed)))
        << static_cast<int>(allowed[0]);
  }
}

TEST(RegistryTableOwnership, ALiveNameIsNeverTakenOverByAnotherConnection) {
  RegistryTable table;
  ASSERT_EQ(table.add(String16("svc"), at(1), kAlice), kOk);

  // Another user, the same user on another connection, and root alike: refused, and told
  // who holds the name.
  for (const CallerIdentity& other : {kBob, kAliceAgain, kRoot}) {
    NameHolder holder;
    EXPECT_EQ(table.add(String16("svc"), at(2), other, &holder), kNameTaken);
    EXPECT_EQ(holder.pid, kAlice.pid);
    EXPECT_EQ(holder.uid, kAlice.uid);
    EXPECT_EQ(table.checkName(String16("svc"), other), kNameTaken);
  }
  EXPECT_EQ(addressOf(table, "svc"), at(1));

  // The holder may point its own name elsewhere.
  EXPECT_EQ(table.checkName(String16("svc"), kAlice), kOk);
  EXPECT_EQ(table.add(String16("svc"), at(3), kAlice), kOk);
  EXPECT_EQ(addressOf(table, "svc"), at(3));
  EXPECT_EQ(table.find(String16("svc"))->owner_uid, kAlice.uid);
  EXPECT_EQ(table.find(String16("svc"))->owner_pid, kAlice.pid);
  EXPECT_EQ(table.size(), 1u);
  EXPECT_EQ(table.find(String16("other")), std::nullopt);
}

TEST(RegistryTableOwnership, ANameIsFreeOnceItsHolderIsGone) {
  RegistryTable table;
  ASSERT_EQ(table.add(String16("svc"), at(1), kAlice), kOk);
  table.dropConnection(kAlice.connection);
  EXPECT_EQ(table.add(String16("svc"), at(2), kBob), kOk);
  EXPECT_EQ(table.find(String16("svc"))->owner_uid, kBob.uid);
}

TEST(RegistryTableConnections, DropForgetsOnlyThatConnectionsNames) {
  RegistryTable table;
  ASSERT_EQ(table.add(String16("a1"), at(1), kAlice), kOk);
  ASSERT_EQ(table.add(String16("a2"), at(2), kAlice), kOk);
  ASSERT_EQ(table.add(String16("b1"), at(3), kBob), kOk);
  // Each dropped name is told once, with its owner, in the order registered.
  std::vector<std::u16string> dropped;
  table.dropConnection(kAlice.connection, [&dropped](const String16& name, uid_t uid, pid_t pid) {
    EXPECT_EQ(uid, kAlice.uid);
    EXPECT_EQ(pid, kAlice.pid);
    dropped.emplace_back(name.view());
  });
  EXPECT_EQ(dropped, (std::vector<std::u16string>{u"a1", u"a2"}));
  EXPECT_EQ(namesOf(table), std::vector<std::u16string>{u"b1"});
  table.dropConnection(999);
  EXPECT_EQ(table.size(), 1u);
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
