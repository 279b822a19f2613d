// Reading the registry's listing page by page (against a registry object that answers scripted
// pages), and the list command over it when a page is bad or the registry fails half-way.
#include "commands/listing_reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/command_context.h"
#include "commands/display_text.h"
#include "tests/support/registry_fixture.h"

namespace quenda::test_support {
namespace {

using namespace ::mardle;

struct PageEntry {
  const char* name;
  status_t status;
  const char* descriptor;
};

// One answer of the registry: a failure, or a page of entries followed by `more` (a page whose
// more is left out is cut short).
struct Page {
  status_t failure = kOk;
  std::optional<int32_t> count;  // none: the number of entries
  std::vector<PageEntry> entries;
  int32_t more = 0;
  bool cut_short = false;
};

// The registry object: answers each listing request with the next page, and keeps the name
// each request asked to start after ("" for the first).
class PagedRegistry final : public IBinder {
 public:
  explicit PagedRegistry(std::vector<Page> pages) : pages_(std::move(pages)) {}

  status_t sendTransaction(uint32_t code, const Parcel& data, Parcel* reply,
                           uint32_t /*flags*/) override {
    if (code != kListServicesTransaction || next_ == pages_.size()) {
      reply->setFailure(kUnknownTransaction);
      return kUnknownTransaction;
    }
    String16 token;
    String16 after;
    EXPECT_EQ(data.readInterfaceToken(&token), kOk);
    afters_.push_back(data.readString16(&after) == kOk ? after : String16());
    const Page& page = pages_[next_++];
    if (page.failure != kOk) {
      reply->setFailure(page.failure);
      return page.failure;
    }
    Parcel out;
    out.writeInt32(page.count.value_or(static_cast<int32_t>(page.entries.size())));
    for (const PageEntry& entry : page.entries) {
      out.writeString16(String16(entry.name));
      out.writeInt32(entry.status);
      out.writeString16(String16(entry.descriptor));
    }
    if (!page.cut_short)
      out.writeInt32(page.more);
    *reply = std::move(out);
    return kOk;
  }
  ObjectAddress address() override { return {}; }

  const std::vector<String16>& afters() const { return afters_; }

 private:
  std::vector<Page> pages_;
  size_t next_ = 0;
  std::vector<String16> afters_;
};

std::string entryText(const ListedEntry& entry) {
  return narrowForDisplay(entry.name).view().data() + std::string("=") +
         std::to_string(entry.descriptor_status) + ":" +
         std::string(narrowForDisplay(entry.descriptor).view());
}

struct ReadCase {
  const char* what;
  std::vector<Page> pages;
  status_t expected;
  std::vector<std::string> entries;  // as entryText gives them
};

class ListingReaderTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ListingReaderTest, HandsOnEntriesInOrderAndRefusesConfusedPages) {
  const ReadCase& test = GetParam();
  const auto object = sp<PagedRegistry>::make(test.pages);
  const sp<IServiceManager> registry = serviceManagerFromBinder(object);
  std::vector<std::string> seen;
  EXPECT_EQ(
      readListing(*registry, [&](const ListedEntry& entry) { seen.push_back(entryText(entry)); }),
      test.expected)
      << test.what;
  EXPECT_EQ(seen, test.entries) << test.what;
}

INSTANTIATE_TEST_SUITE_P(
    Pages, ListingReaderTest,
    ::testing::Values(
        ReadCase{"two pages, a failed descriptor shown empty",
                 {{kOk, std::nullopt, {{"a", kOk, "x.I"}, {"b", kTimedOut, "ignored"}}, 1},
                  {kOk, std::nullopt, {{"c", kOk, ""}}, 0}},
                 kOk,
                 {"a=0:x.I", "b=" + std::to_string(kTimedOut) + ":", "c=0:"}},
        ReadCase{
            "an empty page ends the listing even with more", {{kOk, std::nullopt, {}, 1}}, kOk, {}},
        ReadCase{"a registry without descriptors", {}, kUnknownTransaction, {}},
        ReadCase{"a failure on the second page, after the first's entries",
                 {{kOk, std::nullopt, {{"a", kOk, "x.I"}}, 1},
                  {kDeadObject, std::nullopt, {}, 0, false}},
                 kDeadObject,
                 {"a=0:x.I"}},
        ReadCase{"a name out of order across pages",
                 {{kOk, std::nullopt, {{"b", kOk, "x.I"}}, 1},
                  {kOk, std::nullopt, {{"a", kOk, "x.I"}}, 0}},
                 kBadParcel,
                 {"b=0:x.I"}},
        ReadCase{"a name repeated within a page",
                 {{kOk, std::nullopt, {{"a", kOk, "x.I"}, {"a", kOk, "x.I"}}, 0}},
                 kBadParcel,
                 {"a=0:x.I"}},
        ReadCase{"a positive descriptor status",
                 {{kOk, std::nullopt, {{"a", 7, "x.I"}}, 0}},
                 kBadParcel,
                 {}},
        ReadCase{"a negative count", {{kOk, -2, {}, 0}}, kBadParcel, {}}));

TEST(ListingReaderPagingTest, AsksForEachPageAfterTheLastNameReceived) {
  const auto object = sp<PagedRegistry>::make(
      std::vector<Page>{{kOk, std::nullopt, {{"a", kOk, "x.I"}, {"b", kOk, "x.I"}}, 1},
                        {kOk, std::nullopt, {{"c", kOk, "x.I"}}, 0}});
  const sp<IServiceManager> registry = serviceManagerFromBinder(object);
  EXPECT_EQ(readListing(*registry, [](const ListedEntry&) {}), kOk);
  EXPECT_EQ(object->afters(), (std::vector<String16>{String16(), String16("b")}));
}

// The command prints nothing of a listing it could not read to its end: a half listing with a
// "Found N" that counts only what came would pass for a whole one.
using ListOverPagesTest = RegistryFixture;

TEST_F(ListOverPagesTest, ARegistryFailingHalfWayLeavesStandardOutputEmpty) {
  for (const char* json : {"", "--json"}) {
    const auto object = sp<PagedRegistry>::make(
        std::vector<Page>{{kOk, std::nullopt, {{"a", kOk, "x.I"}}, 1},
                          {kOk, std::nullopt, {{"b", kOk, "x.I"}}, 1, true}});
    setDefaultServiceManager(serviceManagerFromBinder(object));
    std::vector<std::string> args{"list"};
    if (*json != '\0')
      args.insert(args.begin(), json);
    const ProcessResult result = run(args);
    EXPECT_EQ(result.out, "") << json;
    EXPECT_EQ(result.status, mardle::kExitNoRegistry) << json;
    EXPECT_NE(result.err.find("mardle: The service manager failed"), std::string::npos)
        << json << result.err;
  }
}

struct DisplayCase {
  const char* what;
  std::u16string text;
};

class AppendForDisplayTest : public ::testing::TestWithParam<DisplayCase> {};

// The listing's shortcut for plain text must give what the one escaping rule gives.
TEST_P(AppendForDisplayTest, AppendsWhatNarrowingGives) {
  const DisplayCase& test = GetParam();
  std::string out = "0\t";
  appendForDisplay(&out, test.text);
  EXPECT_EQ(out, "0\t" + std::string(narrowForDisplay(String16(test.text)).view())) << test.what;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, AppendForDisplayTest,
    ::testing::Values(DisplayCase{"empty", u""}, DisplayCase{"plain, backslash kept", u"a.b\\c ~"},
                      DisplayCase{"a control character", u"a\x1b[2Jb"},
                      DisplayCase{"DEL, just past plain ASCII", u"a\x7f"},
                      DisplayCase{"NUL", std::u16string(u"a\0b", 3)},
                      DisplayCase{"a bidirectional control", u"a\u202eb"},
                      DisplayCase{"non-ASCII text", u"caf\u00e9 \u540d"},
                      DisplayCase{"a lone surrogate", std::u16string(1, char16_t{0xD800})}));

}  // namespace
}  // namespace quenda::test_support
