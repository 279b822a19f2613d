// The front end: options, command words, check, the usage text and exit statuses, with the
// exact bytes on standard output and standard error.
#include <gtest/gtest.h>

#include "tests/support/registry_fixture.h"

namespace quenda::test_support {
namespace {

// Each test starts with one registered object, "demo" with interface demo.IDemo. The listing and
// check expectations depend on it.
class FrontEndTest : public RegistryFixture {
 protected:
  void SetUp() override {
    RegistryFixture::SetUp();
    addObject("demo", "demo.IDemo");
  }
};

// Usage text on standard output, nothing on standard error, status 0.
const ProcessResult kUsageOnly{kUsage, "", 0};

// Usage text follows a diagnostic. Bad options keep status 0, while command-line errors such as
// unknown commands use 10.
ProcessResult usageAfter(const std::string& err, int status) {
  return {kUsage, err, status};
}

TEST_F(FrontEndTest, NoArgumentsPrintsUsage) {
  EXPECT_EQ(run({}), kUsageOnly);
}

TEST_F(FrontEndTest, HelpOptionsPrintUsageAndRunNoCommand) {
  EXPECT_EQ(run({"-h"}), kUsageOnly);
  EXPECT_EQ(run({"-?"}), kUsageOnly);
  EXPECT_EQ(run({"-h", "list"}), kUsageOnly);
  EXPECT_EQ(run({"-?", "check", "demo"}), kUsageOnly);
}

TEST_F(FrontEndTest, UnknownOptionLetterGetsDiagnosticThenUsage) {
  EXPECT_EQ(run({"-x", "list"}), usageAfter("mardle: invalid option -- 'x'\n", 0));
  // In the cluster "-hz", the h does not stop the scan: z is still reported, and no call is made.
  EXPECT_EQ(run({"-hz", "call", "demo", "1"}), usageAfter("mardle: invalid option -- 'z'\n", 0));
  // A real -? after an unknown letter gets no diagnostic of its own.
  EXPECT_EQ(run({"-x", "-?"}), usageAfter("mardle: invalid option -- 'x'\n", 0));
}

TEST_F(FrontEndTest, DiagnosticsNameMardleWhateverTheProgramPath) {
  // The first element here is argv[0], so the diagnostic prefix is fixed and does not come from
  // the program path.
  EXPECT_EQ(runMardleInProcess({"/opt/bin/other-name", "-q"}),
            usageAfter("mardle: invalid option -- 'q'\n", 0));
  EXPECT_EQ(runMardleInProcess({"./x", "bogus"}),
            usageAfter("mardle: Unknown command bogus\n", 10));
}

TEST_F(FrontEndTest, DoubleDashEndsOptionsBeforeCommand) {
  EXPECT_EQ(run({"--", "list"}),
            (ProcessResult{"Found 1 services:\n0\tdemo: [demo.IDemo]\n", "", 0}));
}

TEST_F(FrontEndTest, NothingAfterCommandWordIsAnOption) {
  // Once the command word is seen, "-h" is the service name to look up.
  EXPECT_EQ(run({"check", "-h"}), (ProcessResult{"Service -h: not found\n", "", 0}));
}

// These alternating runs would fail if the scan's position or the help request carried over from
// one run into the next.
TEST_F(FrontEndTest, RepeatedRunsScanOptionsAfresh) {
  const ProcessResult found{"Service demo: found\n", "", 0};
  EXPECT_EQ(run({"-h"}), kUsageOnly);
  EXPECT_EQ(run({"check", "demo"}), found);
  EXPECT_EQ(run({"-x"}), usageAfter("mardle: invalid option -- 'x'\n", 0));
  EXPECT_EQ(run({"-?"}), kUsageOnly);
  EXPECT_EQ(run({"check", "demo"}), found);
}

TEST_F(FrontEndTest, UnknownCommandWordsAreCaseSensitiveAndWhole) {
  for (const char* word : {"CHECK", "lists", "lis", ""})
    EXPECT_EQ(run({word}), usageAfter(std::string("mardle: Unknown command ") + word + "\n", 10));
}

TEST_F(FrontEndTest, ErrorLineComesBeforeUsageOnSharedOutput) {
  // runInterleaved sends both streams to one output, which makes their order visible.
  EXPECT_EQ(runInterleaved({"CHECK"}),
            (ProcessResult{std::string("mardle: Unknown command CHECK\n") + kUsage, "", 10}));
}

TEST_F(FrontEndTest, CheckWithoutNameIsCommandLineError) {
  EXPECT_EQ(run({"check"}), usageAfter("mardle: No service specified for check\n", 10));
}

TEST_F(FrontEndTest, CheckSaysFoundOrNotFound) {
  EXPECT_EQ(run({"check", "demo"}), (ProcessResult{"Service demo: found\n", "", 0}));
  EXPECT_EQ(run({"check", "absent"}), (ProcessResult{"Service absent: not found\n", "", 0}));
}

TEST_F(FrontEndTest, CheckPrintsNonAsciiNameByteForByte) {
  addObject("caf\xc3\xa9", "demo.ICafe");
  EXPECT_EQ(run({"check", "caf\xc3\xa9"}).out, "Service caf\xc3\xa9: found\n");
  EXPECT_EQ(run({"check", "\xe4\xb8\xad"}).out, "Service \xe4\xb8\xad: not found\n");
  // Not UTF-8: looked up as U+FFFD, shown as given.
  EXPECT_EQ(run({"check", "\xff"}).out, "Service \xff: not found\n");
}

TEST_F(FrontEndTest, CheckReadsOnlyTheFirstName) {
  // Operands after the first name are ignored, even "-h".
  EXPECT_EQ(run({"check", "demo", "absent"}), (ProcessResult{"Service demo: found\n", "", 0}));
  EXPECT_EQ(run({"check", "absent", "demo", "-h"}),
            (ProcessResult{"Service absent: not found\n", "", 0}));
}

TEST_F(FrontEndTest, CheckOfAFailingRegistryIsNotNotFound) {
  // This registry fails lookups of "demo" with kTimedOut. That failure goes to standard error with
  // status 20, which is not the same as "not found", while other names still report normally.
  registry_ = quenda::sp<FailingServiceManager>::make(std::vector<FixedServiceManager::Entry>{},
                                                      quenda::kOk, "demo", quenda::kTimedOut);
  quenda::test_support::setDefaultServiceManager(registry_);
  EXPECT_EQ(run({"check", "demo"}),
            (ProcessResult{"", "mardle: The service manager failed: timed out\n", 20}));
  EXPECT_EQ(run({"check", "other"}), (ProcessResult{"Service other: not found\n", "", 0}));
}

TEST_F(FrontEndTest, WithoutRegistryOnlyThatIsReported) {
  quenda::test_support::setDefaultServiceManager(nullptr);
  const ProcessResult unreachable{"", "mardle: Unable to get default service manager!\n", 20};
  // Each case here, including no arguments, -h and an unknown command, gives only the registry
  // line and status 20, with no usage text.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"-h"}, {"list"}, {"bogus"}, {"call", "demo", "1"}})
    EXPECT_EQ(run(args), unreachable);
}

}  // namespace
}  // namespace quenda::test_support
