// The command line of the real binary: usage and option texts, which name the tool "mardle"
// whatever its program path is, and the order of error line, result and usage when both
// streams go to one terminal.
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_fixture.h"

namespace quenda::test_support {
namespace {

class FrontEndEndToEndTest : public EndToEndTest {
 protected:
  void SetUp() override {
    EndToEndTest::SetUp();
    renamed_ = harness_.folder() + "/renamed-tool";
    ASSERT_EQ(::symlink(mardlePath(), renamed_.c_str()), 0);
  }

  // The tool started under another name, against this test's registry.
  ProcessResult renamed(const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv = {renamed_};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return harness_.run(argv);
  }

  ProcessResult merged(const std::vector<std::string>& arguments) const {
    return harness_.mardleMerged(arguments);
  }

  std::string renamed_;
};

TEST_F(FrontEndEndToEndTest, UsageAndMessagesNameTheToolWhateverItsPath) {
  const std::string usage = kUsage;
  EXPECT_EQ(renamed({}), (ProcessResult{usage, "", 0}));
  EXPECT_EQ(renamed({"-h"}), (ProcessResult{usage, "", 0}));
  EXPECT_EQ(renamed({"-?", "list"}), (ProcessResult{usage, "", 0}));
  EXPECT_EQ(renamed({"-x", "list"}), (ProcessResult{usage, "mardle: invalid option -- 'x'\n", 0}));
  EXPECT_EQ(renamed({"lists"}), (ProcessResult{usage, "mardle: Unknown command lists\n", 10}));
  EXPECT_EQ(renamed({"CHECK", "demo"}),
            (ProcessResult{usage, "mardle: Unknown command CHECK\n", 10}));
  EXPECT_EQ(renamed({"check"}),
            (ProcessResult{usage, "mardle: No service specified for check\n", 10}));
  EXPECT_EQ(renamed({"call"}),
            (ProcessResult{usage, "mardle: No service specified for call\n", 10}));
  EXPECT_EQ(renamed({"call", "demo"}),
            (ProcessResult{usage, "mardle: No code specified for call\n", 10}));
  EXPECT_EQ(renamed({"call", "nosuch", "1"}),
            (ProcessResult{"", "mardle: Service nosuch does not exist\n", 10}));
}

TEST_F(FrontEndEndToEndTest, OptionsStopAtTheCommandWord) {
  TestProcess demo = harness_.startDemo();
  ASSERT_TRUE(demo.running());
  EXPECT_EQ(mardle({"--", "check", "demo"}), (ProcessResult{"Service demo: found\n", "", 0}));
  // "-h" and "-5" after the command word are arguments, not options.
  EXPECT_EQ(mardle({"check", "-h"}), (ProcessResult{"Service -h: not found\n", "", 0}));
  EXPECT_EQ(mardle({"call", "demo", "1", "i32", "-5"}),
            (ProcessResult{"Result: Parcel(i32 -5)\n", "", 0}));
}

TEST_F(FrontEndEndToEndTest, ErrorLineComesBeforeUsageOnOneTerminal) {
  TestProcess demo = harness_.startDemo();
  ASSERT_TRUE(demo.running());
  const std::string usage = kUsage;
  EXPECT_EQ(merged({"call", "demo", "1", "i32", "4", "s16"}),
            (ProcessResult{"mardle: no string supplied for 's16'\n" + usage, "", 10}));
  EXPECT_EQ(merged({"bogus"}), (ProcessResult{"mardle: Unknown command bogus\n" + usage, "", 10}));
  EXPECT_EQ(merged({"-x"}), (ProcessResult{"mardle: invalid option -- 'x'\n" + usage, "", 0}));
  EXPECT_EQ(merged({"call", "demo", "1", "s16", "x"}),
            (ProcessResult{"Result: Parcel(s16 \"x\")\n", "", 0}));
}

}  // namespace
}  // namespace quenda::test_support
