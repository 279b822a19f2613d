// The JSON output: the writer's escaping and nesting, every parcel entry's form, and the
// documents of check, list and call with their exit statuses. Documents are also read back
// by a real JSON parser (python3's json module) where one is installed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <limits>
#include <memory>
#include <vector>

#include "base/unique_fd.h"
#include "commands/json_output.h"
#include "commands/json_writer.h"
#include "tests/support/registry_fixture.h"

namespace quenda::test_support {
namespace {

// The tool's own code, under test here.
using namespace ::mardle;

using quenda::sp;

// Renders one UTF-16 string through the writer, quotes included.
std::string jsonString(std::u16string_view units) {
  JsonWriter json;
  json.string16(units);
  return json.text();
}

// What python3's json module makes of the document, re-encoded compactly with sorted keys
// and only ASCII; empty when it does not parse. Skips when python3 is not installed.
std::string parsedByPython(const std::string& document) {
  // mkstemp replaces the XXXXXX in place, so path names the file it made.
  char path[] = "/tmp/mardle-json-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0)
    return "cannot make a temporary file";
  const bool written =
      ::write(fd, document.data(), document.size()) == static_cast<ssize_t>(document.size());
  ::close(fd);
  const std::string command = std::string(
                                  "python3 -c 'import json,sys; print(json.dumps("
                                  "json.load(open(sys.argv[1], encoding=\"utf-8\", "
                                  "errors=\"strict\")), sort_keys=True, "
                                  "separators=(\",\",\":\")))' ") +
                              path + " 2>/dev/null";
  std::string parsed;
  if (written) {
    // pclose is the deleter, so the pipe is closed and the child waited for on every path. A null
    // pipe skips the read loop.
    const std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    char buffer[4096];
    size_t got = 0;
    while (pipe && (got = std::fread(buffer, 1, sizeof(buffer), pipe.get())) > 0)
      parsed.append(buffer, got);
  }
  ::unlink(path);
  // print adds one newline, which is removed so results compare with expected strings.
  if (!parsed.empty() && parsed.back() == '\n')
    parsed.pop_back();
  return parsed;
}

bool havePython() {
  // Zero only when python3 runs and can import json.
  return std::system("python3 -c 'import json' >/dev/null 2>&1") == 0;
}

TEST(JsonWriterTest, EscapesEveryControlCharacterAndKeepsUtf8Valid) {
  EXPECT_EQ(jsonString(u"plain"), "\"plain\"");
  EXPECT_EQ(jsonString(u"q\"b\\s/"), "\"q\\\"b\\\\s/\"");
  EXPECT_EQ(jsonString(std::u16string(u"\0\x01\t\n\x1b[2J\x7f\x85\x9f", 11)),
            "\"\\u0000\\u0001\\u0009\\u000a\\u001b[2J\\u007f\\u0085\\u009f\"");
  // Non-ASCII text stays text; a pair is one code point; a lone surrogate is U+FFFD.
  EXPECT_EQ(jsonString(u"caf\u00e9 \u4e2d \U0001F600"),
            "\"caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80\"");
  // A high surrogate followed by a letter, and a low surrogate at the end, are each lone, so each
  // becomes the three bytes of U+FFFD.
  EXPECT_EQ(jsonString(std::u16string{u'a', char16_t{0xD800}, u'b', char16_t{0xDC00}}),
            "\"a\xef\xbf\xbd"
            "b\xef\xbf\xbd\"");
  JsonWriter bytes;
  // The byte-string form replaces each byte that is not valid UTF-8, including a lead byte cut off
  // at the end, with U+FFFD.
  bytes.string("ok\xff\xc3");
  EXPECT_EQ(bytes.text(), "\"ok\xef\xbf\xbd\xef\xbf\xbd\"");
}

TEST(JsonWriterTest, NestsWithCommasInTheRightPlaces) {
  JsonWriter json;
  json.beginObject();
  json.key("a");
  json.beginArray();
  json.number(-1);
  json.beginObject();
  json.endObject();
  json.beginArray();
  json.endArray();
  json.null();
  json.endArray();
  json.key("b\n");
  json.boolean(true);
  json.key("c");
  json.boolean(false);
  json.endObject();
  // Commas fall only between siblings: none after an opening bracket or before a closing one. A
  // key's value follows its colon directly.
  EXPECT_EQ(json.text(), "{\"a\":[-1,{},[],null],\"b\\u000a\":true,\"c\":false}");
}

TEST(JsonOutputTest, EveryEntryTypeHasAForm) {
  quenda::Parcel parcel;
  parcel.writeInterfaceToken(quenda::String16("demo.IDemo"));
  // Written as -2147483647 - 1 because 2147483648 does not fit in int, so its negation would not
  // be an int constant.
  parcel.writeInt32(-2147483647 - 1);
  parcel.writeString16(quenda::String16("x\x1b"));
  // A null binder is its own entry type, with no value.
  parcel.writeStrongBinder(nullptr);
  const quenda::ObjectAddress address{"@quenda.\x01peer", 7};
  parcel.writeObjectAddress(&address);
  JsonWriter json;
  writeJsonParcel(json, parcel);
  const std::string expected =
      "[{\"type\":\"token\",\"value\":\"demo.IDemo\"},{\"type\":\"i32\",\"value\":-2147483648},"
      "{\"type\":\"s16\",\"value\":\"x\\u001b\"},{\"type\":\"null\"},"
      "{\"type\":\"object\",\"endpoint\":\"@quenda.\\u0001peer\",\"handle\":7}]";
  EXPECT_EQ(json.text(), expected);

  quenda::Parcel failed;
  // A parcel marked failed is shown as one status entry with the code and its name, not as its
  // data.
  failed.setFailure(quenda::kTimedOut);
  JsonWriter status;
  writeJsonParcel(status, failed);
  EXPECT_EQ(status.text(), "[{\"type\":\"status\",\"code\":-110,\"name\":\"timed out\"}]");

  // Bytes that stop making sense after one good entry.
  quenda::Parcel broken;
  broken.writeInt32(5);
  std::vector<uint8_t> bytes(broken.data().begin(), broken.data().end());
  // Four bytes follow the good i32 that the walker cannot read as an entry. What was read stays,
  // and one malformed entry closes the array.
  bytes.insert(bytes.end(), {99, 0, 0, 0});
  broken.setData(bytes);
  JsonWriter malformed;
  writeJsonParcel(malformed, broken);
  EXPECT_EQ(malformed.text(), "[{\"type\":\"i32\",\"value\":5},{\"type\":\"malformed\"}]");

  // The byte-for-byte checks above have already run before any skip.
  if (!havePython())
    GTEST_SKIP() << "python3 is not installed; the documents were not read by a JSON parser";
  // python3 sorts keys, so the object entry comes back with endpoint and handle before type; the
  // values survive unchanged.
  EXPECT_EQ(
      parsedByPython(expected),
      "[{\"type\":\"token\",\"value\":\"demo.IDemo\"},{\"type\":\"i32\",\"value\":-2147483648},"
      "{\"type\":\"s16\",\"value\":\"x\\u001b\"},{\"type\":\"null\"},"
      "{\"endpoint\":\"@quenda.\\u0001peer\",\"handle\":7,\"type\":\"object\"}]");
  // Five units: NUL, DEL, a non-ASCII character and a surrogate pair. python3 reads the writer's
  // UTF-8 back and re-escapes it, writing the pair as two escapes of one code point.
  EXPECT_EQ(parsedByPython(jsonString(std::u16string(u"\0\x7f\u00e9\U0001F600", 5))),
            "\"\\u0000\\u007f\\u00e9\\ud83d\\ude00\"");
}

TEST(JsonOutputTest, WideTypesAndDescriptorsHaveTheirForms) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  // UniqueFd closes both pipe ends and the null device when the test ends.
  const quenda::UniqueFd read_end(ends[0]), write_end(ends[1]);
  const quenda::UniqueFd null_device(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  quenda::Parcel parcel;
  parcel.writeInt64(INT64_MIN);
  parcel.writeDouble(-2.5e-300);
  // JSON has no infinity, so it is written as the string "-inf".
  parcel.writeDouble(-std::numeric_limits<double>::infinity());
  parcel.writeBool(true);
  parcel.writeByteArray(std::vector<uint8_t>{0x00, 0xFF});
  ASSERT_EQ(parcel.writeFileDescriptor(null_device.get()), quenda::kOk);
  ASSERT_EQ(parcel.writeFileDescriptor(read_end.get()), quenda::kOk);
  std::vector<uint8_t> bytes(parcel.data().begin(), parcel.data().end());
  bytes.insert(bytes.end(), {10, 0, 0, 0, 9, 0, 0, 0});  // an fd entry that names nothing
  quenda::Parcel received;
  received.setData(bytes);
  // The descriptors are moved from the written parcel to the received one, so its fd entries
  // resolve to the null device's path and to the pipe.
  received.setFileDescriptors(parcel.takeFileDescriptors());
  JsonWriter json;
  writeJsonParcel(json, received);
  const std::string expected =
      "[{\"type\":\"i64\",\"value\":-9223372036854775808},{\"type\":\"f64\",\"value\":-2.5e-300},"
      "{\"type\":\"f64\",\"value\":\"-inf\"},{\"type\":\"bool\",\"value\":true},"
      "{\"type\":\"bytes\",\"value\":\"00ff\"},"
      "{\"type\":\"fd\",\"kind\":\"path\",\"path\":\"/dev/"
      "null\"},{\"type\":\"fd\",\"kind\":\"pipe\"},"
      "{\"type\":\"fd\",\"kind\":\"missing\"}]";
  EXPECT_EQ(json.text(), expected);

  if (!havePython())
    GTEST_SKIP() << "python3 is not installed; the document was not read by a JSON parser";
  EXPECT_EQ(
      parsedByPython(expected),
      "[{\"type\":\"i64\",\"value\":-9223372036854775808},{\"type\":\"f64\",\"value\":-2.5e-300},"
      "{\"type\":\"f64\",\"value\":\"-inf\"},{\"type\":\"bool\",\"value\":true},"
      "{\"type\":\"bytes\",\"value\":\"00ff\"},"
      "{\"kind\":\"path\",\"path\":\"/dev/null\",\"type\":\"fd\"},"
      "{\"kind\":\"pipe\",\"type\":\"fd\"},{\"kind\":\"missing\",\"type\":\"fd\"}]");
}

// No members of its own; the tests add objects or swap the registry themselves.
class JsonCommandTest : public RegistryFixture {};

TEST_F(JsonCommandTest, CheckListAndCallWriteOneDocument) {
  addObject("demo", "demo.IDemo");
  addObject("blank", "");
  EXPECT_EQ(run({"--json", "check", "demo"}),
            (ProcessResult{"{\"service\":\"demo\",\"found\":true}\n", "", 0}));
  // A service that is not found still exits 0, with found false; the BEL byte in the name is
  // escaped.
  EXPECT_EQ(run({"--json", "check", "caf\xc3\xa9\x07"}),
            (ProcessResult{"{\"service\":\"caf\xc3\xa9\\u0007\",\"found\":false}\n", "", 0}));
  // The extra argument does not change the list. blank appears with an empty descriptor, listed
  // before demo.
  EXPECT_EQ(run({"--json", "list", "extra"}),
            (ProcessResult{"{\"services\":[{\"name\":\"blank\",\"descriptor\":\"\"},"
                           "{\"name\":\"demo\",\"descriptor\":\"demo.IDemo\"}]}\n",
                           "", 0}));
  // A code of -1 is sent and shown as its unsigned bits, while the reply's i32 -1 stays signed.
  EXPECT_EQ(run({"--json", "call", "demo", "-1", "i32", "7"}),
            (ProcessResult{"{\"service\":\"demo\",\"code\":4294967295,\"status\":0,"
                           "\"reply\":[{\"type\":\"i32\",\"value\":-1}]}\n",
                           "", 0}));
}

TEST_F(JsonCommandTest, DescriptorsThatCannotBeHadAreNull) {
  quenda::Parcel no_string;
  no_string.writeInt32(1);
  // A null object gives a null descriptor with no failure key. A failed or unreadable descriptor
  // query adds the failure in words.
  useFixedRegistry({{"ghost", nullptr},
                    {"failing", sp<ScriptedObject>::make(quenda::kTimedOut, quenda::Parcel())},
                    {"wordless", sp<ScriptedObject>::make(quenda::kOk, no_string)}});
  EXPECT_EQ(
      run({"--json", "list"}),
      (ProcessResult{"{\"services\":[{\"name\":\"ghost\",\"descriptor\":null},"
                     "{\"name\":\"failing\",\"descriptor\":null,\"failure\":\"timed out\"},"
                     "{\"name\":\"wordless\",\"descriptor\":null,\"failure\":\"bad type\"}]}\n",
                     "", 0}));
}

TEST_F(JsonCommandTest, ErrorsStayTextOnStandardErrorWithTheirStatus) {
  const auto dead = addObject("dead", "demo.IDead", quenda::kDeadObject);
  // A failed transaction still writes its document on standard output; its error line goes to
  // standard error, with status 10.
  EXPECT_EQ(run({"--json", "call", "dead", "2"}),
            (ProcessResult{"{\"service\":\"dead\",\"code\":2,\"status\":-32,\"reply\":"
                           "[{\"type\":\"status\",\"code\":-32,\"name\":\"dead object\"}]}\n",
                           "mardle: Transaction failed: dead object\n", 10}));
  EXPECT_EQ(run({"--json", "call", "nosuch", "1"}),
            (ProcessResult{"", "mardle: Service nosuch does not exist\n", 10}));
  // A command-line error leaves standard output empty: no usage text among the JSON.
  EXPECT_EQ(run({"--json", "call", "dead", "1", "i32"}),
            (ProcessResult{"", "mardle: no integer supplied for 'i32'\n", 10}));
  EXPECT_EQ(run({"--json", "bogus"}), (ProcessResult{"", "mardle: Unknown command bogus\n", 10}));
  EXPECT_EQ(run({"--json", "--timeout=x", "list"}),
            (ProcessResult{"", "mardle: Invalid duration for --timeout: x\n", 10}));
  // Only the first call reached dead; the command-line error sent nothing.
  EXPECT_EQ(dead->received().size(), 1u);
  // Usage that was asked for is still printed.
  EXPECT_EQ(run({"--json"}), (ProcessResult{kUsage, "", 0}));

  // With the registry failing on b, as the message shows, list prints no document at all and exits
  // 20.
  registry_ = sp<FailingServiceManager>::make(
      std::vector<FixedServiceManager::Entry>{{"a", dead}, {"b", dead}}, quenda::kOk, "b",
      quenda::kDeadObject);
  quenda::test_support::setDefaultServiceManager(registry_);
  EXPECT_EQ(run({"--json", "list"}),
            (ProcessResult{"", "mardle: The service manager failed: dead object\n", 20}));
}

}  // namespace
}  // namespace quenda::test_support
