// The lines mardle monitor prints for a traced call, as text and JSON: the method's name when
// known, the status in words, payload bytes in hex with a mark where they were cut, and a
// name from a peer escaped.
#include "commands/call_line.h"

#include <gtest/gtest.h>

#include <string>

#include "base/hex_text.h"
#include "idl/definition_parser.h"
#include "quenda/ibinder.h"
#include "quenda/parcel.h"

namespace quenda::test_support {
namespace {

// A traced call with fixed fields; the cases below change only its status, flags and payloads.
TracedCall sampleCall() {
  TracedCall call;
  // The time is in microseconds, but the lines show milliseconds, so .678901 prints as .678.
  call.time_us = 1'767'323'045'678'901;  // 2026-01-02T03:04:05.678901Z
  call.pid = 42;
  call.uid = 1000;
  call.handle = 2;
  call.code = 2;
  // Request and reply sizes print as "bytes 56/8" whatever the payloads hold. A payload shorter
  // than its size counts as cut.
  call.request_bytes = 56;
  call.reply_bytes = 8;
  // 12345 ns prints as 12 us, because the division drops the remainder.
  call.duration_ns = 12'345;
  return call;
}

TEST(CallLineTest, TextAndJsonLines) {
  struct Case {
    const char* what;
    std::u16string service;
    std::string method;
    status_t status;
    std::vector<uint8_t> request_payload;
    std::vector<uint8_t> reply_payload;
    std::string text;
    std::string json;
    // Defaulted, so only the oneway case sets it.
    uint32_t flags = 0;
  };
  const Case cases[] = {
      {"method_known",
       u"demo.counter",
       "add",
       kOk,
       {},
       {},
       "2026-01-02T03:04:05.678Z call demo.counter code 2 (add) uid 1000 pid 42 bytes 56/8 "
       "status ok 12 us",
       R"({"time":"2026-01-02T03:04:05.678Z","event":"call","service":"demo.counter","code":2,)"
       R"("method":"add","uid":1000,"pid":42,"request_bytes":56,"reply_bytes":8,)"
       R"("status":"ok","duration_us":12})"},
      {"failure_and_cut_payload",
       u"s\x1b[2J",
       "",
       kPermissionDenied,
       {0x0A, 0xFF},
       {1, 2, 3, 4, 5, 6, 7, 8},
       "2026-01-02T03:04:05.678Z call s\\x1b[2J code 2 uid 1000 pid 42 bytes 56/8 status "
       "permission denied 12 us request 0aff... reply 0102030405060708",
       R"({"time":"2026-01-02T03:04:05.678Z","event":"call","service":"s\u001b[2J","code":2,)"
       R"("uid":1000,"pid":42,"request_bytes":56,"reply_bytes":8,)"
       R"("status":"permission denied","duration_us":12,"request_payload":"0aff...",)"
       R"("reply_payload":"0102030405060708"})"},
      {"oneway",
       u"demo.counter",
       "changed",
       kOk,
       {},
       {},
       "2026-01-02T03:04:05.678Z call demo.counter code 2 (changed) oneway uid 1000 pid 42 bytes "
       "56/8 status ok 12 us",
       R"({"time":"2026-01-02T03:04:05.678Z","event":"call","service":"demo.counter","code":2,)"
       R"("method":"changed","oneway":true,"uid":1000,"pid":42,"request_bytes":56,)"
       R"("reply_bytes":8,"status":"ok","duration_us":12})",
       kFlagOneway},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TracedCall call = sampleCall();
    call.status = c.status;
    call.flags = c.flags;
    call.request_payload = c.request_payload;
    call.reply_payload = c.reply_payload;
    const String16 service(c.service);
    // With no definition and no method, every payload stays hex.
    const mardle::CallSubject subject{&service, c.method, nullptr, nullptr};
    EXPECT_EQ(mardle::callLine(subject, call), c.text);
    EXPECT_EQ(mardle::callJsonLine(subject, call), c.json);
  }
}

// With the service's definition, a whole payload shows its values by name; a cut one, or one
// that is not the method's values (a failure's status), stays hex.
TEST(CallLineTest, PayloadOfADescribedMethodIsDecoded) {
  idl::InterfaceDefinition definition;
  std::string error;
  // Code 2 takes a list of strings and returns one nullable string.
  ASSERT_TRUE(idl::parseDefinition("interface demo.I\n2 put(list<s16> keys) -> (s16? old)\n",
                                   "test", &definition, &error))
      << error;
  Parcel request;
  request.writeInterfaceToken(String16("demo.I"));
  // The list's count, then its one string, whose escape byte the decoded line shows as \x1b.
  request.writeInt32(1);
  request.writeString16(String16("k\x1b"));
  Parcel reply;
  // -1 is how the reply writes an absent s16?, shown as old=null once the reply is whole.
  reply.writeInt32(-1);
  TracedCall call = sampleCall();
  call.request_payload.assign(request.data().begin(), request.data().end());
  call.request_bytes = static_cast<uint32_t>(request.dataSize());
  call.reply_payload.assign(reply.data().begin(), reply.data().end());
  const auto whole = static_cast<uint32_t>(call.reply_payload.size());
  // Four bytes more than the payload holds, so the reply counts as cut. It stays hex with a "..."
  // mark, while the whole request is decoded.
  call.reply_bytes = whole + 4;  // as if cut
  const String16 service(u"demo.s");
  const mardle::CallSubject subject{&service, "put", &definition, &definition.methods[0]};
  const std::string text = mardle::callLine(subject, call);
  EXPECT_EQ(text.substr(text.find(" request")),
            " request (keys=[\"k\\x1b\"]) reply " + hexText(call.reply_payload) + "...");
  const std::string json = mardle::callJsonLine(subject, call);
  // JSON gives each decoded value its declared type beside its value.
  EXPECT_EQ(json.substr(json.find("\"request_values\"")),
            R"("request_values":{"keys":{"type":"list<s16>","value":["k\u001b"]}}})");
  // With reply_bytes equal to the payload size, the reply is whole and decodes.
  call.reply_bytes = whole;
  EXPECT_NE(mardle::callLine(subject, call).find("reply (old=null)"), std::string::npos);
}

TEST(CallLineTest, DroppedCallsAreCounted) {
  const String16 service(u"demo.counter");
  // The count 17 is printed as given, in both forms.
  EXPECT_EQ(mardle::callsLostLine(service, 17),
            "calls lost: 17 calls served by the process of demo.counter were dropped before "
            "they were read");
  EXPECT_EQ(mardle::callsLostJsonLine(service, 17),
            R"({"event":"calls lost","service":"demo.counter","count":17})");
}

}  // namespace
}  // namespace quenda::test_support
