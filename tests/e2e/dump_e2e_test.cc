// mardle dump and the checksum service through real processes: the demo's state written into
// mardle's standard output, the one line of each refusal, a reader that never reads, and
// files and pipes that mardle passes to a service.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/temp_directory.h"
#include "tests/e2e/e2e_fixture.h"

namespace quenda::test_support {
namespace {

// The demo's own transaction limit: how long its dump waits for a reader that never reads.
constexpr char kShortServiceLimit[] = "QUENDA_TRANSACTION_TIMEOUT_MS=300";

class DumpEndToEndTest : public EndToEndTest {
 protected:
  void SetUp() override {
    EndToEndTest::SetUp();
    demo_ = harness_.startService({demoPath(), "--broken"}, {kShortServiceLimit});
    ASSERT_TRUE(demo_.running());
  }

  // Runs a shell command line with mardle on its PATH's place: "$MARDLE" names it.
  ProcessResult shell(const std::string& script) const {
    return harness_.run({"/bin/bash", "-c", script}, {std::string("MARDLE=") + mardlePath()});
  }

  TestProcess demo_;
};

ProcessResult output(const std::string& text) {
  return ProcessResult{text, "", 0};
}

ProcessResult failure(const std::string& line) {
  return ProcessResult{"", "mardle: " + line + "\n", 10};
}

TEST_F(DumpEndToEndTest, EachDemoServiceDumpsItsState) {
  ASSERT_EQ(mardle({"call", "demo.counter", "2", "i32", "40"}).status, 0);
  ASSERT_EQ(mardle({"call", "demo.counter", "1"}).status, 0);
  ASSERT_EQ(mardle({"call", "demo.store", "1", "s16", "colour", "s16", "green\x1b[0m"}).status, 0);
  EXPECT_EQ(mardle({"dump", "demo.counter"}),
            output("value: 41\ncalls served: 2\nlisteners: 0\ndropped: 0\n"));
  EXPECT_EQ(mardle({"dump", "demo.store"}),
            output("entries: 1\n\"colour\" = \"green\\x1b[0m\"\ncalls served: 1\n"));
  EXPECT_EQ(mardle({"dump", "demo.store", "size", "colour"}),
            output("\"size\" is absent\n\"colour\" = \"green\\x1b[0m\"\ncalls served: 1\n"));
  EXPECT_EQ(mardle({"dump", "demo"}), output("calls served: 0\n"));
  EXPECT_EQ(mardle({"dump", "demo.broken.hang"}),
            failure("Service demo.broken.hang has no dump handler"));
  EXPECT_EQ(mardle({"dump", "nosuch"}), failure("Service nosuch does not exist"));
}

// A reader that never reads holds the dump only until the service's limit, once the text is
// more than mardle holds for it; the service then answers the next call at once.
TEST_F(DumpEndToEndTest, AReaderThatNeverReadsCannotHoldTheService) {
  // More than mardle's pipe, its copy and the pipe it writes into hold unread (64 KiB, 16 KiB
  // and 64 KiB): 400 entries of 250-character keys and 256-character values.
  std::string fill = "for i in $(seq 1 400); do \"$MARDLE\" call demo.store 1 s16 k${i}" +
                     std::string(247, 'k') + " s16 " + std::string(256, 'v') +
                     " >/dev/null || exit 1; done";
  ASSERT_EQ(shell(fill).status, 0);
  EXPECT_EQ(shell("\"$MARDLE\" dump demo.store | sleep 3; exit ${PIPESTATUS[0]}"),
            failure("Dump of demo.store failed: timed out"));
  EXPECT_EQ(mardle({"call", "demo.store", "2", "s16", "k1" + std::string(247, 'k')}),
            output("Result: Parcel(s16 \"" + std::string(256, 'v') + "\")\n"));
}

TEST_F(DumpEndToEndTest, TheChecksumServiceReadsPassedFilesAndPipes) {
  TempDirectory folder;
  ASSERT_EQ(TempDirectory::create("checksum-e2e", &folder), 0);
  const std::string path = folder.file("digits");
  ASSERT_EQ(shell("printf 123456789 > " + path).status, 0);
  const std::string digits_sum = "Result: Parcel(i64 9, i64 3421780262)\n";
  EXPECT_EQ(mardle({"call", "demo.checksum", "1", "fd", path}), output(digits_sum));
  EXPECT_EQ(shell("printf 123456789 | \"$MARDLE\" call demo.checksum 1 fd -"), output(digits_sum));
  EXPECT_EQ(shell("\"$MARDLE\" call demo.checksum 1 fd - < /dev/null"),
            output("Result: Parcel(i64 0, i64 0)\n"));
  // A pipe whose writer never ends it is given up at the service's limit.
  EXPECT_EQ(shell("sleep 3 | \"$MARDLE\" call demo.checksum 1 fd -"),
            (ProcessResult{"Result: Parcel(status -110 \"timed out\")\n",
                           "mardle: Transaction failed: timed out\n", 10}));
  EXPECT_EQ(mardle({"dump", "demo.checksum"}), output("calls served: 4\nbytes read: 18\n"));
  // A file passed to the echo of descriptors comes back as that file; a pipe as a pipe.
  EXPECT_EQ(mardle({"call", "demo.types", "5", "fd", path}),
            output("Result: Parcel(fd \"" + path + "\")\n"));
  EXPECT_EQ(mardle({"call", "demo.types", "6", "bytes", "6869"}),
            output("Result: Parcel(fd pipe)\n"));
}

}  // namespace
}  // namespace quenda::test_support
