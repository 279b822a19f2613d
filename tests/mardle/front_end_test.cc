// The front end: options, command words, check, the usage text and exit statuses, with the
// exact bytes on standard output and standard error.
#include <gtest/gtest.h>

#include "tests/mardle/registry_fixture.h"

namespace mardle::test {
namespace {

// Fixture with a single registered "demo" object. The list test's count of 1 depends on it being
// the only one.
class FrontEndTest : public RegistryFixture {
 protected:
  void SetUp() override {
    RegistryFixture::SetUp();
    addObject("demo", "demo.IDemo");
  }
};

// After help, and even after an invalid-option diagnostic, the exit status is 0 and stdout holds
// only the usage text.
void expectUsageOnly(const RunResult& result, const std::string& err = "") {
  EXPECT_EQ(result.out, kUsage);
  EXPECT_EQ(result.err, err);
  EXPECT_EQ(result.status, 0);
}

TEST_F(FrontEndTest, NoArgumentsPrintsUsage) {
  expectUsageOnly(run({}));
}

// A help option stops everything: a command word after it is not run.
TEST_F(FrontEndTest, HelpOptionsPrintUsageAndRunNoCommand) {
  expectUsageOnly(run({"-h"}));
  expectUsageOnly(run({"-?"}));
  expectUsageOnly(run({"-h", "list"}));
  expectUsageOnly(run({"-?", "check", "demo"}));
}

// In "-hz" the h asks for help and z still gets its own diagnostic. The call after it is not run.
TEST_F(FrontEndTest, UnknownOptionLetterGetsDiagnosticThenUsage) {
  expectUsageOnly(run({"-x", "list"}), "mardle: invalid option -- 'x'\n");
  expectUsageOnly(run({"-hz", "call", "demo", "1"}), "mardle: invalid option -- 'z'\n");
  // A real -? after an unknown letter gets no diagnostic of its own.
  expectUsageOnly(run({"-x", "-?"}), "mardle: invalid option -- 'x'\n");
}

// The diagnostic prefix is always "mardle: ", whatever argv[0] holds.
TEST_F(FrontEndTest, DiagnosticsNameMardleWhateverTheProgramPath) {
  const RunResult option = runMardleInProcess({"/opt/bin/other-name", "-q"});
  EXPECT_EQ(option.err, "mardle: invalid option -- 'q'\n");
  EXPECT_EQ(option.out, kUsage);
  const RunResult word = runMardleInProcess({"./x", "bogus"});
  EXPECT_EQ(word.err, "mardle: Unknown command bogus\n");
  EXPECT_EQ(word.out, kUsage);
}

// "--" ends option scanning, and "list" runs as the command. Each listed entry is index, tab,
// name, then the descriptor in brackets.
TEST_F(FrontEndTest, DoubleDashEndsOptionsBeforeCommand) {
  const RunResult result = run({"--", "list"});
  EXPECT_EQ(result.out, "Found 1 services:\n0\tdemo: [demo.IDemo]\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
}

// Once the command word is read, later words are not scanned as options, so -h is looked up as a
// service name.
TEST_F(FrontEndTest, NothingAfterCommandWordIsAnOption) {
  const RunResult result = run({"check", "-h"});
  EXPECT_EQ(result.out, "Service -h: not found\n");
  EXPECT_EQ(result.status, 0);
}

// Runs in one process, one after another. Each run's option handling must match a fresh start,
// whatever the run before it saw.
TEST_F(FrontEndTest, RepeatedRunsScanOptionsAfresh) {
  expectUsageOnly(run({"-h"}));
  EXPECT_EQ(run({"check", "demo"}).out, "Service demo: found\n");
  expectUsageOnly(run({"-x"}), "mardle: invalid option -- 'x'\n");
  expectUsageOnly(run({"-?"}));
  EXPECT_EQ(run({"check", "demo"}).out, "Service demo: found\n");
}

// Only exact, case-sensitive matches are commands. An empty word is unknown too, and its message
// ends in "command " followed by the newline.
TEST_F(FrontEndTest, UnknownCommandWordsAreCaseSensitiveAndWhole) {
  for (const char* word : {"CHECK", "lists", "lis", ""}) {
    const RunResult result = run({word});
    EXPECT_EQ(result.err, std::string("mardle: Unknown command ") + word + "\n");
    EXPECT_EQ(result.out, kUsage);
    EXPECT_EQ(result.status, 10);
  }
}

// On shared output the error line comes first, then the usage text.
TEST_F(FrontEndTest, ErrorLineComesBeforeUsageOnSharedOutput) {
  const RunResult result = runInterleaved({"CHECK"});
  EXPECT_EQ(result.out, std::string("mardle: Unknown command CHECK\n") + kUsage);
  EXPECT_EQ(result.status, 10);
}

// A missing name is a command-line error with status 10, unlike "not found", which exits 0.
TEST_F(FrontEndTest, CheckWithoutNameIsCommandLineError) {
  const RunResult result = run({"check"});
  EXPECT_EQ(result.err, "mardle: No service specified for check\n");
  EXPECT_EQ(result.out, kUsage);
  EXPECT_EQ(result.status, 10);
}

// An absent service is a normal answer: both outcomes exit 0 with an empty stderr.
TEST_F(FrontEndTest, CheckSaysFoundOrNotFound) {
  const RunResult found = run({"check", "demo"});
  EXPECT_EQ(found.out, "Service demo: found\n");
  EXPECT_EQ(found.err, "");
  EXPECT_EQ(found.status, 0);
  const RunResult missing = run({"check", "absent"});
  EXPECT_EQ(missing.out, "Service absent: not found\n");
  EXPECT_EQ(missing.err, "");
  EXPECT_EQ(missing.status, 0);
}

TEST_F(FrontEndTest, CheckPrintsNonAsciiNameByteForByte) {
  // Registered here, so this name is found and the second, different name is not.
  addObject("caf\xc3\xa9", "demo.ICafe");
  EXPECT_EQ(run({"check", "caf\xc3\xa9"}).out, "Service caf\xc3\xa9: found\n");
  EXPECT_EQ(run({"check", "\xe4\xb8\xad"}).out, "Service \xe4\xb8\xad: not found\n");
  // Not UTF-8: looked up as U+FFFD, shown as given.
  EXPECT_EQ(run({"check", "\xff"}).out, "Service \xff: not found\n");
}

// Words after the first name are ignored, including one that looks like an option.
TEST_F(FrontEndTest, CheckReadsOnlyTheFirstName) {
  EXPECT_EQ(run({"check", "demo", "absent"}).out, "Service demo: found\n");
  const RunResult result = run({"check", "absent", "demo", "-h"});
  EXPECT_EQ(result.out, "Service absent: not found\n");
  EXPECT_EQ(result.status, 0);
}

// With no default service manager, every invocation, even no arguments or -h, prints only this
// line to stderr and exits 20, with no usage text.
TEST_F(FrontEndTest, WithoutRegistryOnlyThatIsReported) {
  quenda::testing::setDefaultServiceManager(nullptr);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"-h"}, {"list"}, {"bogus"}, {"call", "demo", "1"}}) {
    const RunResult result = run(args);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "mardle: Unable to get default service manager!\n");
    EXPECT_EQ(result.status, 20);
  }
}

}  // namespace
}  // namespace mardle::test
