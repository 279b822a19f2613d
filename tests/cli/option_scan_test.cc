// The long options after the command word: each case is run as written and with the option
// moved before the command word, and both must give the same bytes and status; arguments
// that only look like options reach the commands as they are.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quenda/ibinder.h"
#include "quenda/registry_choice.h"
#include "tests/support/registry_fixture.h"

namespace quenda::test_support {
namespace {

using Arguments = std::vector<std::string>;

class OptionScanTest : public RegistryFixture {
 protected:
  void SetUp() override {
    RegistryFixture::SetUp();
    // demo_ is kept so that tests can read what the object received.
    demo_ = addObject("demo", "demo.IDemo");
  }
  sp<RecordingObject> demo_;
};

// This is the listing when the fixture's one object is the only entry.
const char kListing[] = "Found 1 services:\n0\tdemo: [demo.IDemo]\n";

TEST_F(OptionScanTest, AnOptionAfterTheCommandWordMeansWhatItMeansBefore) {
  struct Case {
    Arguments after;
    Arguments before;
  };
  // Each pair holds the same words, with the option first after the command word and then before
  // it.
  const Case cases[] = {
      {{"check", "demo", "--json"}, {"--json", "check", "demo"}},
      {{"check", "--json", "nosuch"}, {"--json", "check", "nosuch"}},
      {{"list", "--json"}, {"--json", "list"}},
      {{"list", "--help"}, {"--help", "list"}},
      {{"call", "demo", "--version", "1"}, {"--version", "call", "demo", "1"}},
      {{"call", "--json", "demo", "1", "i32", "5"}, {"--json", "call", "demo", "1", "i32", "5"}},
      {{"call", "demo", "--json", "1"}, {"--json", "call", "demo", "1"}},
      {{"dump", "--json", "nosuch"}, {"--json", "dump", "nosuch"}},
      {{"wait", "demo", "--timeout=1s"}, {"--timeout=1s", "wait", "demo"}},
      {{"wait", "demo", "--timeout", "1s"}, {"--timeout", "1s", "wait", "demo"}},
      {{"check", "demo", "--timeout=soon"}, {"--timeout=soon", "check", "demo"}},
      {{"check", "demo", "--json=yes"}, {"--json=yes", "check", "demo"}},
      {{"check", "--registry=/x", "--user", "demo"}, {"--registry=/x", "--user", "check", "demo"}},
      {{"check", "demo", "--registry=run/x"}, {"--registry=run/x", "check", "demo"}},
      {{"check", "demo", "--registry="}, {"--registry=", "check", "demo"}},
      {{"check", "demo", "--registry", "@"}, {"--registry", "@", "check", "demo"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(run(c.after), run(c.before)) << testing::PrintToString(c.after);
  // The one case above whose output the option does not change.
  setTransactionTimeLimit(std::nullopt);
  // The limit is cleared first, so reading 1500ms afterwards shows that the option after "demo"
  // set it.
  EXPECT_EQ(run({"wait", "demo", "--timeout=1500ms"}),
            (ProcessResult{"Service demo: found\n", "", 0}));
  EXPECT_EQ(transactionTimeLimit(), std::optional(std::chrono::milliseconds(1500)));
}

TEST_F(OptionScanTest, OptionErrorsAfterTheCommandWord) {
  struct Case {
    Arguments arguments;
    std::string error;
  };
  // Each case is a command-line error. --count takes values from 1 up and refuses 0, negatives,
  // non-numbers and 4294967296. A relative --registry path is refused.
  const Case cases[] = {
      {{"wait", "demo", "--timeout"}, "No duration specified for --timeout"},
      {{"check", "demo", "--registry"}, "No path specified for --registry"},
      {{"--system", "list", "--user"}, "--user conflicts with --system: choose one registry"},
      {{"--registry=/a", "list", "--registry", "/b"},
       "--registry=/b conflicts with --registry=/a: choose one registry"},
      {{"--registry=run/x", "list"},
       "Invalid path for --registry: run/x (an absolute path or @NAME)"},
      {{"--payload", "list"}, "--payload is an option of monitor only"},
      {{"--oneway", "list"}, "--oneway is an option of call only"},
      {{"list", "--count=2"}, "--count is an option of call only"},
      {{"call", "demo", "--count"}, "No count specified for --count"},
      {{"call", "--count", "demo", "1"}, "Invalid count for --count: demo (1 or more)"},
      {{"--count=0", "call", "demo", "1"}, "Invalid count for --count: 0 (1 or more)"},
      {{"--count=4294967296", "call", "demo", "1"},
       "Invalid count for --count: 4294967296 (1 or more)"},
      {{"--count=-1", "call", "demo", "1"}, "Invalid count for --count: -1 (1 or more)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.arguments), (ProcessResult{kUsage, "mardle: " + c.error + "\n", 10}))
        << testing::PrintToString(c.arguments);
    // Under --json the error line stands alone.
    Arguments json = c.arguments;
    // A leading --json keeps the error line and status 10 but drops the usage text from standard
    // output.
    json.insert(json.begin(), "--json");
    EXPECT_EQ(run(json), (ProcessResult{"", "mardle: " + c.error + "\n", 10}));
  }
  // Naming one registry twice is no conflict.
  EXPECT_EQ(run({"--system", "list", "--system"}), (ProcessResult{kListing, "", 0}));
}

TEST_F(OptionScanTest, WhatOnlyLooksLikeAnOptionIsAnOperand) {
  struct Case {
    Arguments arguments;
    std::string out;
  };
  // After check, partial and unknown long options become the service name, and after "--" even
  // real options and "--" itself do. list ignores extra operands.
  const Case cases[] = {
      {{"check", "-5"}, "Service -5: not found\n"},
      {{"check", "-h"}, "Service -h: not found\n"},
      {{"check", "--jso"}, "Service --jso: not found\n"},
      {{"check", "--bogus", "demo"}, "Service --bogus: not found\n"},
      {{"check", "--payload"}, "Service --payload: not found\n"},
      {{"check", "--", "--json"}, "Service --json: not found\n"},
      {{"check", "--", "--"}, "Service --: not found\n"},
      {{"list", "extra", "-h"}, kListing},
      {{"list", "--", "--json"}, kListing},
  };
  for (const Case& c : cases)
    EXPECT_EQ(run(c.arguments), (ProcessResult{c.out, "", 0}))
        << testing::PrintToString(c.arguments);
}

TEST_F(OptionScanTest, NothingAfterACallsCodeIsAnOption) {
  // From the call's code onward, every word belongs to the argument grammar, so the last word
  // arrives as the s16 operand. The third case puts "--" before the code, and "--timeout=x" is
  // then not parsed as an option.
  const Arguments calls[] = {
      {"call", "demo", "1", "s16", "--json"},
      {"call", "demo", "1", "s16", "--"},
      {"--json", "call", "demo", "--", "1", "s16", "--timeout=x"},
  };
  for (const Arguments& call : calls) {
    EXPECT_EQ(run(call).status, 0) << testing::PrintToString(call);
    // received() piles up across runs, so back() is the call just made.
    ASSERT_FALSE(demo_->received().empty());
    EXPECT_NE(demo_->received().back().data.find("s16 \"" + call.back() + "\""), std::string::npos)
        << demo_->received().back().data;
  }
}

// --oneway sends with the flag and prints nothing; a call hands out one listener at most, and
// nothing is sent when it asks for two.
TEST_F(OptionScanTest, OnewayAndListenerShapeTheCall) {
  EXPECT_EQ(run({"call", "demo", "--oneway", "1", "i32", "5"}), (ProcessResult{"", "", 0}));
  ASSERT_EQ(demo_->received().size(), 1u);
  // --oneway prints nothing, and the flags sent are exactly kFlagOneway.
  EXPECT_EQ(demo_->received().back().flags, kFlagOneway);
  EXPECT_EQ(run({"call", "demo", "1", "listener", "listener"}),
            (ProcessResult{kUsage, "mardle: only one listener can be handed out in a call\n", 10}));
  // The second listener is refused before anything is sent, so the count stays at the one oneway
  // call.
  EXPECT_EQ(demo_->received().size(), 1u);
}

TEST_F(OptionScanTest, TheRegistryOptionIsTheProcesssChoice) {
  struct Case {
    Arguments arguments;
    std::string endpoint;
  };
  const Case cases[] = {
      {{"list", "--registry=/tmp/elsewhere"}, "/tmp/elsewhere"},
      {{"--registry", "@quenda.test", "list"}, "@quenda.test"},
      {{"list", "--system"}, "/run/quenda/registry"},
  };
  for (const Case& c : cases) {
    // After the run, registryEndpoint reports the process's choice. --system chooses
    // /run/quenda/registry.
    EXPECT_EQ(run(c.arguments), (ProcessResult{kListing, "", 0}));
    String8 endpoint;
    String8 problem;
    ASSERT_TRUE(registryEndpoint(&endpoint, &problem));
    EXPECT_EQ(endpoint.view(), c.endpoint) << testing::PrintToString(c.arguments);
  }
}

}  // namespace
}  // namespace quenda::test_support
