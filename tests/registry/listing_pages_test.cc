// ListingPages: the first page is encoded once and shared until the table changes, later
// pages are made afresh; an older registrant's name waits for its object's answer, and a
// stale answer is ignored.
#include "registry/listing_pages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "base/wire_format.h"
#include "quenda/parcel.h"

namespace quenda {
namespace {

constexpr CallerIdentity kAlice{1000, 100, 1};

ObjectAddress at(uint32_t handle) {
  return ObjectAddress{"@quenda.test", handle};
}

// The names and descriptors of one described page, as "name=descriptor" or "name!status".
std::string render(const ListingPages::Page& kept) {
  const Parcel& page = *kept;
  page.rewind();
  std::string text;
  for (int32_t count = page.readInt32(); count > 0; --count) {
    const String16 name = page.readString16();
    for (char16_t unit : name.view())
      text.push_back(static_cast<char>(unit));
    const int32_t status = page.readInt32();
    const String16 descriptor = page.readString16();
    text += status == kOk ? "=" : "!" + std::to_string(status);
    for (char16_t unit : descriptor.view())
      text.push_back(static_cast<char>(unit));
    text += " ";
  }
  return text + (page.readInt32() == 1 ? "more" : "end");
}

TEST(ListingPagesTest, PageIsSharedUntilTheTableChanges) {
  RegistryTable table;
  ListingPages pages;
  const String16 described("a.IDescribed");
  ASSERT_EQ(table.add(String16("a"), at(1), kAlice, nullptr, &described), kOk);
  const ListingPages::Page first = pages.page(table, ListingPages::Kind::kDescribed, nullptr);
  EXPECT_EQ(pages.page(table, ListingPages::Kind::kDescribed, nullptr), first);
  EXPECT_EQ(render(first), "a=a.IDescribed end");

  // Registered without a descriptor: not answered until its object is.
  ASSERT_EQ(table.add(String16("b"), at(2), kAlice), kOk);
  const ListingPages::Page second = pages.page(table, ListingPages::Kind::kDescribed, nullptr);
  EXPECT_NE(second, first);
  EXPECT_EQ(render(second), "a=a.IDescribed b!-110 end");
  table.setDescriptor(String16("b"), at(9), kOk, String16("stale.IOther"));
  EXPECT_EQ(pages.page(table, ListingPages::Kind::kDescribed, nullptr), second);
  table.setDescriptor(String16("b"), at(2), kOk, String16("b.IAnswered"));
  EXPECT_EQ(render(pages.page(table, ListingPages::Kind::kDescribed, nullptr)),
            "a=a.IDescribed b=b.IAnswered end");
}

TEST(ListingPagesTest, OnlyTheFirstPageIsKept) {
  RegistryTable table;
  // Names long enough that a page holds a few hundred of them.
  for (int i = 0; i < 2000; ++i) {
    const std::string name = "service." + std::string(200, 'x') + "." + std::to_string(10000 + i);
    ASSERT_EQ(table.add(String16(name.c_str()), at(1), kAlice), kOk);
  }
  ListingPages pages;
  const ListingPages::Page first = pages.page(table, ListingPages::Kind::kNames, nullptr);
  EXPECT_EQ(pages.page(table, ListingPages::Kind::kNames, nullptr), first);
  const Parcel& page = *first;
  String16 last;
  for (int32_t count = page.readInt32(); count > 0; --count)
    last = page.readString16();
  ASSERT_EQ(page.readInt32(), 1) << "the names must take more than one page";
  // The next page, like one after an arbitrary name, is made afresh each time, alike.
  for (const String16& after : {last, String16("service.")}) {
    const ListingPages::Page made = pages.page(table, ListingPages::Kind::kNames, &after);
    const ListingPages::Page again = pages.page(table, ListingPages::Kind::kNames, &after);
    EXPECT_NE(made, again);
    EXPECT_TRUE(std::ranges::equal(made->data(), again->data()));
  }
  // A reply gets the same bytes, whether copied from the kept page or encoded into it, and
  // whatever it held before.
  for (const String16* after : std::initializer_list<const String16*>{nullptr, &last}) {
    Parcel reply;
    reply.writeInt32(99);
    ASSERT_EQ(pages.write(table, ListingPages::Kind::kNames, after, SIZE_MAX, &reply), kOk);
    EXPECT_TRUE(std::ranges::equal(reply.data(),
                                   pages.page(table, ListingPages::Kind::kNames, after)->data()));
  }
}

// A page whose frame would take more than the room its caller's user has left is refused
// before it is copied or encoded, and only then: at the frame's exact size it is written.
TEST(ListingPagesTest, APageIsWrittenOnlyWhereItsFrameFitsTheRoom) {
  RegistryTable table;
  for (int i = 0; i < 2000; ++i) {
    const std::string name = "room." + std::string(200, 'r') + "." + std::to_string(10000 + i);
    ASSERT_EQ(table.add(String16(name.c_str()), at(1), kAlice), kOk);
  }
  ListingPages pages;
  const String16 after("room.");
  for (const ListingPages::Kind kind :
       {ListingPages::Kind::kNames, ListingPages::Kind::kDescribed}) {
    for (const String16* from : std::initializer_list<const String16*>{nullptr, &after}) {
      const size_t frame = wire::kFrameHeaderSize + pages.page(table, kind, from)->dataSize();
      const struct {
        size_t room;
        status_t status;
      } cases[] = {{frame, kOk}, {frame - 1, kNoMemory}, {0, kNoMemory}};
      for (const auto& [room, status] : cases) {
        SCOPED_TRACE("room " + std::to_string(room) + (from == nullptr ? ", first" : ", later"));
        Parcel reply;
        reply.writeInt32(99);
        EXPECT_EQ(pages.write(table, kind, from, room, &reply), status);
        if (status == kOk)
          EXPECT_TRUE(std::ranges::equal(reply.data(), pages.page(table, kind, from)->data()));
        else
          EXPECT_EQ(reply.dataSize(), 8u) << "a refused page leaves the reply as it was";
      }
    }
  }
}

}  // namespace
}  // namespace quenda
