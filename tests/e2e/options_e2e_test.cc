// The long options of every program, on the real binaries: --version and --help answer at
// once without a registry, all programs report one version, and mardle's --timeout and
// --json work against real services.
#include <chrono>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_fixture.h"

namespace quenda::test_support {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using OptionsEndToEndTest = EndToEndTest;

// Runs each program's --version and --help with QUENDA_REGISTRY aimed at a path that does not
// exist, so an answer that needed a registry would fail; the first version matched becomes the one
// every later program must repeat.
TEST_F(OptionsEndToEndTest, EveryProgramHasHelpAndTheSameVersion) {
  const std::string nowhere = "QUENDA_REGISTRY=" + harness_.folder() + "/nothing-here";
  std::string version;
  for (const char* program : {mardlePath(), registrydPath(), sessionPath(), demoPath()}) {
    SCOPED_TRACE(program);
    // Takes the text after the last slash as the program name; with no slash, rfind gives npos,
    // npos + 1 wraps to 0, and the whole path is used.
    const std::string name = std::string(program).substr(std::string(program).rfind('/') + 1);
    const ProcessResult shown = runProcess({program, "--version"}, {nowhere});
    std::smatch match;
    // The line must be exactly the program name, a space, three dot-separated numbers and a
    // newline: "mardle 1.2.3\n" gives match[1] == "1.2.3".
    ASSERT_TRUE(
        std::regex_match(shown.out, match, std::regex(name + " ([0-9]+\\.[0-9]+\\.[0-9]+)\n")))
        << shown.out;
    if (version.empty())
      version = match[1];
    EXPECT_EQ(match[1], version);
    EXPECT_EQ(shown.err, "");
    EXPECT_EQ(shown.status, 0);

    const ProcessResult help = runProcess({program, "--help"}, {nowhere});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--version"), std::string::npos) << help.out;
    EXPECT_EQ(help.err, "");
  }
}

TEST_F(OptionsEndToEndTest, DemoAndSessionTakeTheirOptionsInEitherForm) {
  // Both options are given in the joined form; the listing must show the prefix on every name and
  // exactly two zero-padded many entries, in sorted order.
  TestProcess demo = harness_.startDemo({"--name-prefix=x.", "--many=2"});
  ASSERT_TRUE(demo.running());
  EXPECT_EQ(listedNames(mardle({"list"}).out),
            (std::vector<std::string>{"x.demo", "x.demo.checksum", "x.demo.counter",
                                      "x.demo.intent", "x.demo.many.00000", "x.demo.many.00001",
                                      "x.demo.store", "x.demo.types"}));
  // --many as the last word, with no value after it, is refused with status 2, while an unknown
  // option to the session exits 127 instead.
  const ProcessResult refused = runProcess({demoPath(), "--many"}, {});
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("missing value for --many"), std::string::npos) << refused.err;
  const ProcessResult unknown = runProcess({sessionPath(), "--verbose", "true"}, {});
  EXPECT_EQ(unknown.status, 127);
  EXPECT_NE(unknown.err.find("unknown option --verbose"), std::string::npos) << unknown.err;
}

// The limit of --timeout wins over the environment's, in both directions.
TEST_F(OptionsEndToEndTest, TimeoutOverridesTheEnvironment) {
  TestProcess demo = harness_.startDemo({"--broken"});
  ASSERT_TRUE(demo.running());
  // The hang service never answers, so only the limit can end the call: the reply carries status
  // -110 and mardle exits 10.
  const ProcessResult timedOut{"Result: Parcel(status -110 \"timed out\")\n",
                               "mardle: Transaction failed: timed out\n", 10};
  const auto started = Clock::now();
  // The environment allows 600000 ms, but the 300 ms of --timeout must win; the 20 s bound checks
  // this loosely, far below ten minutes.
  EXPECT_EQ(mardle({"--timeout=300ms", "call", "demo.broken.hang", "1"},
                   {"QUENDA_TRANSACTION_TIMEOUT_MS=600000"}),
            timedOut);
  EXPECT_LT(Clock::now() - started, 20s);
  // The other direction: 1 ms in the environment would cut the call off, yet --timeout 1m, given
  // as a separate word, lets it finish.
  EXPECT_EQ(mardle({"--timeout", "1m", "call", "demo", "1", "i32", "3"},
                   {"QUENDA_TRANSACTION_TIMEOUT_MS=1"}),
            (ProcessResult{"Result: Parcel(i32 3)\n", "", 0}));
  // A zero --timeout is accepted by check, which still finds demo.
  EXPECT_EQ(mardle({"--timeout=0", "check", "demo"}, {}),
            (ProcessResult{"Service demo: found\n", "", 0}));
}

// A limit in the environment that cannot be used is named once, and the default applies.
TEST_F(OptionsEndToEndTest, UnusableTimeoutInTheEnvironmentIsNamedAndIgnored) {
  TestProcess demo = harness_.startDemo({});
  ASSERT_TRUE(demo.running());
  // Each value is unusable: not a number, zero, one past the 86400000 ceiling, or carrying a unit;
  // each gives one warning and the 30000 default, and the call still succeeds.
  for (const char* value : {"soon", "0", "86400001", "12ms"}) {
    EXPECT_EQ(
        mardle({"call", "demo", "1", "i32", "3"},
               {std::string("QUENDA_TRANSACTION_TIMEOUT_MS=") + value}),
        (ProcessResult{"Result: Parcel(i32 3)\n",
                       std::string("quenda: ignoring QUENDA_TRANSACTION_TIMEOUT_MS=\"") + value +
                           "\": not a whole number of milliseconds from 1 to 86400000; "
                           "using 30000\n",
                       0}));
  }
}

TEST_F(OptionsEndToEndTest, ExampleServiceSaysWhyItEnds) {
  // With no registry socket at the path, the example service exits 1, naming the path and the
  // system error.
  const std::string nowhere = harness_.folder() + "/nothing-here";
  EXPECT_EQ(
      runProcess({QUENDA_EXAMPLE_SERVICE_PATH}, {"QUENDA_REGISTRY=" + nowhere}),
      (ProcessResult{"", "example: no registry: " + nowhere + ": No such file or directory\n", 1}));
}

TEST_F(OptionsEndToEndTest, JsonAgainstRealServices) {
  TestProcess demo = harness_.startDemo({"--broken"});
  ASSERT_TRUE(demo.running());
  EXPECT_EQ(mardle({"--json", "call", "demo", "5", "s16", "a\"\x1b", "null", "i32", "-9"}),
            (ProcessResult{"{\"service\":\"demo\",\"code\":5,\"status\":0,\"reply\":["
                           "{\"type\":\"s16\",\"value\":\"a\\\"\\u001b\"},{\"type\":\"null\"},"
                           "{\"type\":\"i32\",\"value\":-9}]}\n",
                           "", 0}));
  // Even under --json, an oversized reply is reported as plain text on stderr with exit 10 and
  // nothing on stdout.
  EXPECT_EQ(
      mardle({"--json", "call", "demo.broken.oversized", "1"}),
      (ProcessResult{"", "mardle: Service demo.broken.oversized did not answer: too large\n", 10}));
  const ProcessResult listed = mardle({"--json", "list"});
  EXPECT_EQ(listed.status, 0);
  // An empty descriptor is listed as "", while one that could not be fetched is null with its
  // failure reason.
  EXPECT_NE(listed.out.find("{\"name\":\"demo.broken.empty\",\"descriptor\":\"\"}"),
            std::string::npos)
      << listed.out;
  EXPECT_NE(listed.out.find("{\"name\":\"demo.broken.oversized\",\"descriptor\":null,"
                            "\"failure\":\"too large\"}"),
            std::string::npos)
      << listed.out;
}

}  // namespace
}  // namespace quenda::test_support
