// The long options: --help and --version without a registry, and the errors of a bad
// --timeout (option_scan_test.cc has them after the command word).
#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "cli/duration_text.h"
#include "tests/support/registry_fixture.h"

namespace quenda::test_support {
namespace {

// The tool's own code, under test here.
using namespace ::mardle;

using namespace std::chrono_literals;

class LongOptionsTest : public RegistryFixture {
 protected:
  void SetUp() override {
    RegistryFixture::SetUp();
    addObject("demo", "demo.IDemo");
  }
  // This clears the default service manager for the rest of the test; nothing in the test restores
  // it.
  static void withoutRegistry() { quenda::test_support::setDefaultServiceManager(nullptr); }
};

const char kNoRegistry[] = "mardle: Unable to get default service manager!\n";

TEST_F(LongOptionsTest, VersionAndHelpNeedNoRegistry) {
  withoutRegistry();
  const ProcessResult version = run({"--version"});
  // The version number is not fixed here, so only its three-part shape is checked.
  EXPECT_TRUE(std::regex_match(version.out, std::regex("mardle [0-9]+\\.[0-9]+\\.[0-9]+\n")))
      << version.out;
  EXPECT_EQ(version.err, "");
  EXPECT_EQ(version.status, 0);

  const ProcessResult help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  // rfind with position 0 only matches at the start, so this checks that the help text begins with
  // the usage line.
  EXPECT_EQ(help.out.rfind("Usage: mardle [OPTION]... list\n", 0), 0u) << help.out;
  for (const char* word : {"null", "intent KEY=VALUE", "launchFlags", "--json", "--timeout",
                           "QUENDA_REGISTRY", "mardle(1)"})
    EXPECT_NE(help.out.find(word), std::string::npos) << word;

  // Either wins over anything else before the command, and runs no command.
  EXPECT_EQ(run({"-x", "--help", "list"}), help);
  EXPECT_EQ(run({"--json", "--version", "call", "demo", "1"}), version);
  // -h and -? still need the registry, as always.
  EXPECT_EQ(run({"-h"}), (ProcessResult{"", kNoRegistry, 20}));
  EXPECT_EQ(run({"-?"}), (ProcessResult{"", kNoRegistry, 20}));
}

TEST_F(LongOptionsTest, UnknownLongOptionsAreReportedLikeUnknownLetters) {
  // Long options use the wording "unrecognized option" and name the option without its =value
  // part; the status stays 0, as for letters.
  EXPECT_EQ(run({"--bogus", "list"}),
            (ProcessResult{kUsage, "mardle: unrecognized option '--bogus'\n", 0}));
  EXPECT_EQ(run({"--json=yes", "list"}),
            (ProcessResult{kUsage, "mardle: unrecognized option '--json'\n", 0}));
  // Diagnostics pile up in argument order, long option first, and are followed by a single usage
  // text.
  EXPECT_EQ(
      run({"--bogus=1", "-q"}),
      (ProcessResult{kUsage,
                     "mardle: unrecognized option '--bogus'\nmardle: invalid option -- 'q'\n", 0}));
  // Like every diagnostic of the scan, they wait for the registry.
  withoutRegistry();
  EXPECT_EQ(run({"--bogus"}), (ProcessResult{"", kNoRegistry, 20}));
}

TEST_F(LongOptionsTest, BadTimeoutIsACommandLineErrorEvenWithoutRegistry) {
  // Each bad --timeout is a command-line error (usage text, status 10) whether or not a registry
  // exists.
  for (bool registry : {true, false}) {
    if (!registry)
      withoutRegistry();
    EXPECT_EQ(run({"--timeout=soon", "list"}),
              (ProcessResult{kUsage, "mardle: Invalid duration for --timeout: soon\n", 10}));
    // The separate "-5" is taken as the value of --timeout, not as an option, and is refused.
    EXPECT_EQ(run({"--timeout", "-5", "list"}),
              (ProcessResult{kUsage, "mardle: Invalid duration for --timeout: -5\n", 10}));
    EXPECT_EQ(run({"--timeout"}),
              (ProcessResult{kUsage, "mardle: No duration specified for --timeout\n", 10}));
  }
  // None of the six bad runs above set the process's limit.
  EXPECT_EQ(quenda::transactionTimeLimit(), std::nullopt);
}

// The limit outlives run, so it can be read afterwards. It is set even when the registry turns out
// to be missing.
TEST_F(LongOptionsTest, TimeoutSetsTheLimitBeforeTheRegistryIsReached) {
  EXPECT_EQ(run({"--timeout=1500ms", "check", "demo"}),
            (ProcessResult{"Service demo: found\n", "", 0}));
  EXPECT_EQ(quenda::transactionTimeLimit(), std::optional(1500ms));
  withoutRegistry();
  EXPECT_EQ(run({"--timeout", "2s", "list"}), (ProcessResult{"", kNoRegistry, 20}));
  EXPECT_EQ(quenda::transactionTimeLimit(), std::optional(2000ms));
  EXPECT_EQ(run({"--timeout=0", "list"}).status, 20);
  // "0" stands for kNoTransactionLimit, not for a zero-length limit.
  EXPECT_EQ(quenda::transactionTimeLimit(), std::optional(quenda::kNoTransactionLimit));
}

TEST(DurationTextTest, UnitsAndBounds) {
  EXPECT_EQ(parseDuration("500ms"), std::optional(500ms));
  EXPECT_EQ(parseDuration("2s"), std::optional(2000ms));
  EXPECT_EQ(parseDuration("3"), std::optional(3000ms));
  EXPECT_EQ(parseDuration("2m"), std::optional(120'000ms));
  EXPECT_EQ(parseDuration("0"), std::optional(0ms));
  EXPECT_EQ(parseDuration("0ms"), std::optional(0ms));
  // The range tops out at 24 hours inclusive: 1440m passes, while 1441m and 86400001ms are
  // refused.
  EXPECT_EQ(parseDuration("1440m"), std::optional(std::chrono::milliseconds(24h)));
  // A bare number means seconds. No sign, whitespace, fraction, hour unit or uppercase unit is
  // accepted, and numbers too big for the range are refused rather than wrapped.
  for (const char* bad : {"", "ms", "s", "-1", "+1", " 1", "1 ", "1.5s", "1h", "1sec", "2S",
                          "1441m", "86400001ms", "99999999999999999999", "18446744073709551615s"})
    EXPECT_EQ(parseDuration(bad), std::nullopt) << bad;
  EXPECT_EQ(parseDuration(nullptr), std::nullopt);
}

}  // namespace
}  // namespace quenda::test_support
