// The call command against in-process objects: what reaches the object, what is printed, and
// the exit status.
#include <dirent.h>
#include <fcntl.h>

#include <gtest/gtest.h>

#include <string>

#include "base/temp_directory.h"
#include "base/unique_fd.h"
#include "services/types_service.h"
#include "tests/support/registry_fixture.h"

namespace quenda::test_support {
namespace {

using quenda::sp;

// Each test starts from a registry fixture that holds one recording object named demo with
// descriptor demo.IDemo. Tests add more objects or swap the registry when they need other answers.
class CallCommandTest : public RegistryFixture {
 protected:
  void SetUp() override {
    RegistryFixture::SetUp();
    demo_ = addObject("demo", "demo.IDemo");
  }

  // The one transaction demo received.
  ReceivedTransaction onlyTransaction() const {
    // This uses EXPECT rather than ASSERT, so a wrong count is reported and the test goes on. The
    // empty check on the next line keeps front() from being called on an empty list and returns a
    // default transaction instead.
    EXPECT_EQ(demo_->received().size(), 1u);
    return demo_->received().empty() ? ReceivedTransaction{} : demo_->received().front();
  }

  // Kept so tests can read what demo received after run() returns.
  sp<RecordingObject> demo_;
};

// How the interface token, written ahead of every argument, appears in the recorded data for the
// descriptor demo was registered with.
constexpr char kToken[] = "token \"demo.IDemo\"";

// Counts the entries of /proc/self/fd, which include . and .. and the descriptor held by the open
// directory itself. These extras are the same on each call, so two counts taken around a run
// differ only by what the run left open.
int openDescriptorCount() {
  int count = 0;
  DIR* folder = ::opendir("/proc/self/fd");
  while (folder != nullptr && ::readdir(folder) != nullptr)
    ++count;
  if (folder != nullptr)
    ::closedir(folder);
  return count;
}

TEST_F(CallCommandTest, MissingServiceOrCodeIsCommandLineError) {
  EXPECT_EQ(run({"call"}), (ProcessResult{kUsage, "mardle: No service specified for call\n", 10}));
  EXPECT_EQ(run({"call", "demo"}),
            (ProcessResult{kUsage, "mardle: No code specified for call\n", 10}));
  EXPECT_TRUE(demo_->received().empty());
}

TEST_F(CallCommandTest, UnregisteredServiceDoesNotExist) {
  // A service name with non-ASCII bytes appears unchanged in the error line.
  EXPECT_EQ(run({"call", "caf\xc3\xa9", "1", "i32"}),
            (ProcessResult{"", "mardle: Service caf\xc3\xa9 does not exist\n", 10}));
}

TEST_F(CallCommandTest, EmptyDescriptorMeansServiceDoesNotExist) {
  // An object whose descriptor is empty is reported as if it were not registered, and the call
  // never reaches it.
  const auto blank = addObject("blank", "");
  EXPECT_EQ(run({"call", "blank", "1"}),
            (ProcessResult{"", "mardle: Service blank does not exist\n", 10}));
  EXPECT_TRUE(blank->received().empty());
}

// A descriptor query that fails is named as such: the service may well exist.
TEST_F(CallCommandTest, FailedDescriptorQueryIsNamedAndSendsNoUserTransaction) {
  // This reply holds an i32 where the descriptor string should be. The descriptor query succeeds,
  // but its answer cannot be read, which gives "bad type".
  quenda::Parcel no_string;
  no_string.writeInt32(1);
  const auto failing = sp<ScriptedObject>::make(quenda::kDeadObject, quenda::Parcel());
  const auto wordless = sp<ScriptedObject>::make(quenda::kOk, no_string);
  // A status with no name of its own is printed as its number.
  const auto odd = sp<ScriptedObject>::make(-4711, quenda::Parcel());
  useFixedRegistry({{"failing", failing}, {"wordless", wordless}, {"odd", odd}});
  EXPECT_EQ(run({"call", "failing", "1", "i32", "2"}),
            (ProcessResult{"", "mardle: Service failing did not answer: dead object\n", 10}));
  EXPECT_EQ(run({"call", "wordless", "1"}),
            (ProcessResult{"", "mardle: Service wordless did not answer: bad type\n", 10}));
  EXPECT_EQ(run({"call", "odd", "1"}),
            (ProcessResult{"", "mardle: Service odd did not answer: status -4711\n", 10}));
  // One descriptor query and no user transaction: the command stops as soon as the query fails.
  EXPECT_EQ(failing->queryCount(), 1);
  EXPECT_TRUE(failing->received().empty());
  EXPECT_TRUE(wordless->received().empty());
}

TEST_F(CallCommandTest, NoArgumentsSendOnlyTheToken) {
  // The recording object answers with its code as an i32, as code 3 shows below, so the Result
  // line also tells which code arrived.
  EXPECT_EQ(run({"call", "demo", "1"}), (ProcessResult{"Result: Parcel(i32 1)\n", "", 0}));
  const ReceivedTransaction sent = onlyTransaction();
  EXPECT_EQ(sent.code, 1u);
  EXPECT_EQ(sent.data, std::string("Parcel(") + kToken + ")");
  // Zero flags: a plain call that waits for its reply.
  EXPECT_EQ(sent.flags, 0u);
}

TEST_F(CallCommandTest, CodeIsReadAsAtoiAndSentAsItsBits) {
  // These follow atoi. "abc" reads as 0, and "-1" reads as -1, whose bits are 0xFFFFFFFF. " 7x"
  // skips the space and stops at x, giving 7.
  const std::pair<const char*, uint32_t> cases[] = {
      {"abc", 0}, {"-1", 0xFFFFFFFF}, {"4294967295", 0xFFFFFFFF}, {" 7x", 7}};
  int serial = 0;
  for (const auto& [text, code] : cases) {
    // Names hold no white space, so each code gets a plain name of its own.
    const std::string name = "code" + std::to_string(serial++);
    const auto object = addObject(name.c_str(), "demo.ICode");
    EXPECT_EQ(run({"call", name.c_str(), text}).status, 0);
    // Each object must get exactly one transaction; ASSERT stops the loop before front() when it
    // got none.
    ASSERT_EQ(object->received().size(), 1u) << text;
    EXPECT_EQ(object->received().front().code, code) << text;
  }
}

TEST_F(CallCommandTest, TypedArgumentsFollowTheToken) {
  EXPECT_EQ(run({"call", "demo", "3", "i32", "7", "s16", "hi"}),
            (ProcessResult{"Result: Parcel(i32 3)\n", "", 0}));
  const ReceivedTransaction sent = onlyTransaction();
  EXPECT_EQ(sent.code, 3u);
  EXPECT_EQ(sent.data, std::string("Parcel(") + kToken + ", i32 7, s16 \"hi\")");
}

TEST_F(CallCommandTest, IntentAndNullReachTheObject) {
  // null is one entry before the intent. Inside the intent, each unset string field shows as i32
  // -1 and launch flags show as 0. The one category is its count 1 followed by its string.
  EXPECT_EQ(run({"call", "demo", "2", "null", "intent", "action=go", "categories=c"}).status, 0);
  EXPECT_EQ(onlyTransaction().data, std::string("Parcel(") + kToken +
                                        ", null, s16 \"go\", i32 -1, i32 -1, i32 0, i32 -1,"
                                        " i32 1, s16 \"c\", i32 -1)");
}

TEST_F(CallCommandTest, WideTypesReachTheObject) {
  EXPECT_EQ(run({"call", "demo", "2", "i64", "-5", "f64", "2.5", "bool", "false", "bytes", "0aff",
                 "fd", "/dev/null"})
                .status,
            0);
  EXPECT_EQ(onlyTransaction().data, std::string("Parcel(") + kToken +
                                        ", i64 -5, f64 2.5, bool false, bytes 0aff,"
                                        " fd \"/dev/null\")");
}

// The reply's descriptors are shown as what they are, escaped like all peer text, and closed
// with the reply: the run leaves no descriptor open.
TEST_F(CallCommandTest, DescriptorsInTheReplyAreShownThenClosed) {
  EXPECT_EQ(registry_->addService(quenda::String16("types"), quenda::demo::makeTypesService()),
            quenda::kOk);
  quenda::TempDirectory folder;
  ASSERT_EQ(quenda::TempDirectory::create("call-fd", &folder), 0);
  // A newline in the file name makes the reply's path show escaped as \x0a, as all peer text is.
  const std::string path = folder.file("new\nline");
  // The temporary UniqueFd creates the file and closes it at the end of this statement, before the
  // descriptor count is taken.
  quenda::UniqueFd(::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
  const int before = openDescriptorCount();
  EXPECT_EQ(run({"call", "types", "5", "fd", path}),
            (ProcessResult{"Result: Parcel(fd \"" + folder.path() + "/new\\x0aline\")\n", "", 0}));
  EXPECT_EQ(run({"call", "types", "6", "bytes", "6869"}),
            (ProcessResult{"Result: Parcel(fd pipe)\n", "", 0}));
  // An empty bytes argument is accepted, and the JSON form of a pipe descriptor is its kind alone.
  EXPECT_EQ(run({"--json", "call", "types", "6", "bytes", ""}),
            (ProcessResult{"{\"service\":\"types\",\"code\":6,\"status\":0,"
                           "\"reply\":[{\"type\":\"fd\",\"kind\":\"pipe\"}]}\n",
                           "", 0}));
  EXPECT_EQ(run({"call", "types", "1", "i64", "9223372036854775807"}),
            (ProcessResult{"Result: Parcel(i64 9223372036854775807)\n", "", 0}));
  // An equal count means each reply's descriptors were closed along with the reply.
  EXPECT_EQ(openDescriptorCount(), before);
}

TEST_F(CallCommandTest, ArgumentErrorSendsNothing) {
  // Each argument error is a command-line error, with usage on standard output and status 10. The
  // last check shows that none of them sent a transaction.
  EXPECT_EQ(run({"call", "demo", "1", "i32", "7", "i32"}),
            (ProcessResult{kUsage, "mardle: no integer supplied for 'i32'\n", 10}));
  EXPECT_EQ(run({"call", "demo", "1", "s16"}),
            (ProcessResult{kUsage, "mardle: no string supplied for 's16'\n", 10}));
  // Inside an intent, "=" has no name before it and is rejected as an option, even with valid
  // arguments after it.
  EXPECT_EQ(run({"call", "demo", "1", "intent", "action=a", "=", "i32", "1"}),
            (ProcessResult{kUsage, "mardle: unknown option =\n", 10}));
  EXPECT_EQ(run({"call", "demo", "1", "fd", "/dev/null", "f64", "1,5"}),
            (ProcessResult{kUsage, "mardle: invalid number for 'f64': 1,5\n", 10}));
  EXPECT_TRUE(demo_->received().empty());
}

TEST_F(CallCommandTest, ArgumentErrorLineComesBeforeUsage) {
  // runInterleaved gathers both streams into one, in the order written. That is why the expected
  // text has everything in its first field and the error line comes before usage.
  EXPECT_EQ(runInterleaved({"call", "demo", "1", "i32", "1", "bogus"}),
            (ProcessResult{std::string("mardle: unknown option bogus\n") + kUsage, "", 10}));
  EXPECT_TRUE(demo_->received().empty());
}

// The Result line stays as it was; the error line after it and the status tell a script.
TEST_F(CallCommandTest, FailedTransactionShowsInResultThenFails) {
  // The third argument makes dead record the transaction and then fail it with kDeadObject.
  const auto dead = addObject("dead", "demo.IDead", quenda::kDeadObject);
  EXPECT_EQ(runInterleaved({"call", "dead", "4", "i32", "1"}),
            (ProcessResult{"Result: Parcel(status -32 \"dead object\")\n"
                           "mardle: Transaction failed: dead object\n",
                           "", 10}));
  ASSERT_EQ(dead->received().size(), 1u);
  // The transaction did go out with its arguments; only its answer failed.
  EXPECT_EQ(dead->received().front().data, "Parcel(token \"demo.IDead\", i32 1)");
}

TEST_F(CallCommandTest, FailingRegistryIsNotAMissingService) {
  // This registry holds demo yet fails the lookup with kTimedOut, as the expected message shows.
  // The exit status is 20, not the 10 of a missing service.
  registry_ = quenda::sp<FailingServiceManager>::make(
      std::vector<FixedServiceManager::Entry>{{"demo", demo_}}, quenda::kOk, "demo",
      quenda::kTimedOut);
  // The replacement is also installed as the default service manager, not only in the fixture's
  // field.
  quenda::test_support::setDefaultServiceManager(registry_);
  EXPECT_EQ(run({"call", "demo", "1"}),
            (ProcessResult{"", "mardle: The service manager failed: timed out\n", 20}));
  EXPECT_TRUE(demo_->received().empty());
}

}  // namespace
}  // namespace quenda::test_support
