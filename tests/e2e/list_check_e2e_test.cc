// mardle list and mardle check against a real registry: the exact listing for registries
// of every size, names from several processes in one sorted listing, services that answer
// the descriptor query badly, and check of registered and unknown names.
#include <algorithm>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_fixture.h"

namespace quenda::test_support {
namespace {

using ListCheckEndToEndTest = EndToEndTest;

constexpr char kDemoListing[] =
    "Found 6 services:\n"
    "0\tdemo: [quenda.demo.IEcho]\n"
    "1\tdemo.checksum: [quenda.demo.IChecksum]\n"
    "2\tdemo.counter: [quenda.demo.ICounter]\n"
    "3\tdemo.intent: [quenda.demo.IIntentReceiver]\n"
    "4\tdemo.store: [quenda.demo.IKeyValueStore]\n"
    "5\tdemo.types: [quenda.demo.ITypes]\n";

ProcessResult listing(const std::string& text) {
  return ProcessResult{text, "", 0};
}

TEST_F(ListCheckEndToEndTest, EmptyRegistryListsOnlyTheCount) {
  EXPECT_EQ(mardle({"list"}), listing("Found 0 services:\n"));
}

TEST_F(ListCheckEndToEndTest, OneServiceHasNoSingularHeader) {
  TestProcess service = harness_.startService({namedServicePath(), "solo", "test.ISolo"});
  ASSERT_TRUE(service.running());
  EXPECT_EQ(mardle({"list"}), listing("Found 1 services:\n0\tsolo: [test.ISolo]\n"));
}

TEST_F(ListCheckEndToEndTest, DemoServicesListWithTheirDescriptors) {
  TestProcess demo = harness_.startDemo();
  ASSERT_TRUE(demo.running());
  EXPECT_EQ(mardle({"list"}), listing(kDemoListing));
  // Arguments after the command word are not read.
  EXPECT_EQ(mardle({"list", "extra", "-h"}), listing(kDemoListing));
}

TEST_F(ListCheckEndToEndTest, NamesOfSeveralProcessesListSorted) {
  TestProcess first = harness_.startService(
      {namedServicePath(), "zeta", "test.IZeta", "alpha", "test.IAlpha", "Mid", "test.IMid"});
  ASSERT_TRUE(first.running());
  TestProcess second = harness_.startDemo({"--name-prefix", "beta."});
  ASSERT_TRUE(second.running());
  EXPECT_EQ(mardle({"list"}), listing("Found 9 services:\n"
                                      "0\tMid: [test.IMid]\n"
                                      "1\talpha: [test.IAlpha]\n"
                                      "2\tbeta.demo: [quenda.demo.IEcho]\n"
                                      "3\tbeta.demo.checksum: [quenda.demo.IChecksum]\n"
                                      "4\tbeta.demo.counter: [quenda.demo.ICounter]\n"
                                      "5\tbeta.demo.intent: [quenda.demo.IIntentReceiver]\n"
                                      "6\tbeta.demo.store: [quenda.demo.IKeyValueStore]\n"
                                      "7\tbeta.demo.types: [quenda.demo.ITypes]\n"
                                      "8\tzeta: [test.IZeta]\n"));
}

TEST_F(ListCheckEndToEndTest, ServiceWithoutAUsableDescriptorListsEmptyBrackets) {
  TestProcess demo = harness_.startDemo({"--broken"});
  ASSERT_TRUE(demo.running());
  // The one that never answers its other codes still answers the descriptor query.
  EXPECT_EQ(mardle({"list"}), listing("Found 9 services:\n"
                                      "0\tdemo: [quenda.demo.IEcho]\n"
                                      "1\tdemo.broken.empty: []\n"
                                      "2\tdemo.broken.hang: [quenda.demo.IHang]\n"
                                      "3\tdemo.broken.oversized: []\n"
                                      "4\tdemo.checksum: [quenda.demo.IChecksum]\n"
                                      "5\tdemo.counter: [quenda.demo.ICounter]\n"
                                      "6\tdemo.intent: [quenda.demo.IIntentReceiver]\n"
                                      "7\tdemo.store: [quenda.demo.IKeyValueStore]\n"
                                      "8\tdemo.types: [quenda.demo.ITypes]\n"));
}

TEST_F(ListCheckEndToEndTest, TextFromOtherProcessesIsShownAsUtf8WithControlsEscaped) {
  // A descriptor is any text a service likes; none of it may reach the terminal as a control
  // sequence. Names (which the registry keeps free of control characters) and descriptors
  // beyond ASCII come out as UTF-8.
  TestProcess service = harness_.startService(
      {namedServicePath(), "caf\xc3\xa9", "\xc3\xbc.IThing", "esc", "a\x1b[2Jb\r"});
  ASSERT_TRUE(service.running());
  EXPECT_EQ(mardle({"list"}), listing("Found 2 services:\n"
                                      "0\tcaf\xc3\xa9: [\xc3\xbc.IThing]\n"
                                      "1\tesc: [a\\x1b[2Jb\\x0d]\n"));
}

TEST_F(ListCheckEndToEndTest, ManyNamesListInFull) {
  // More names than one page of the registry's answer holds. Registering them all takes a few
  // seconds under the sanitizers on a busy machine: more than the usual patience.
  TestProcess demo =
      harness_.startService({demoPath(), "--many", "12000"}, {}, std::chrono::seconds(60));
  ASSERT_TRUE(demo.running());
  const ProcessResult outcome = mardle({"list"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  const std::vector<std::string> names = listedNames(outcome.out);
  ASSERT_EQ(names.size(), 12006u);
  EXPECT_EQ(outcome.out.substr(0, outcome.out.find('\n') + 1), "Found 12006 services:\n");
  EXPECT_NE(outcome.out.find("\n12003\tdemo.many.11999: [quenda.demo.IEcho]\n"), std::string::npos);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

TEST_F(ListCheckEndToEndTest, CheckSaysWhetherANameIsRegistered) {
  TestProcess demo = harness_.startDemo({"--broken"});
  ASSERT_TRUE(demo.running());
  EXPECT_EQ(mardle({"check", "demo.store"}), listing("Service demo.store: found\n"));
  EXPECT_EQ(mardle({"check", "nosuch"}), listing("Service nosuch: not found\n"));
  // Only the first name is read.
  EXPECT_EQ(mardle({"check", "nosuch", "demo"}), listing("Service nosuch: not found\n"));
  // check asks no descriptor, so a service that has none is found all the same.
  EXPECT_EQ(mardle({"check", "demo.broken.empty"}), listing("Service demo.broken.empty: found\n"));
  EXPECT_EQ(mardle({"check", "caf\xc3\xa9"}), listing("Service caf\xc3\xa9: not found\n"));
}

}  // namespace
}  // namespace quenda::test_support
