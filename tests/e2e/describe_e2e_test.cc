// describe and calls by method name against the demo services in their own process: the
// definitions they answer with, typed calls and their replies, refused command lines that
// leave the service untouched, and numeric codes beside them.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_fixture.h"

namespace quenda::test_support {
namespace {

class DescribeEndToEndTest : public EndToEndTest {
 protected:
  void SetUp() override {
    EndToEndTest::SetUp();
    demo_ = harness_.startDemo({});
    ASSERT_TRUE(demo_.running());
  }

  TestProcess demo_;
};

ProcessResult answer(const std::string& text) {
  return ProcessResult{text, "", 0};
}

TEST_F(DescribeEndToEndTest, DemoServicesDescribeTheirInterfaces) {
  const ProcessResult counter = mardle({"describe", "demo.counter"});
  EXPECT_EQ(counter.status, 0) << counter.err;
  EXPECT_EQ(
      counter.out,
      "# A client's object that the counter tells of every change.\n"
      "interface quenda.demo.ICounterListener\n"
      "\n"
      "# The counter's new value, after any change.\n"
      "oneway 1 changed(i32 value)\n"
      "\n"
      "# One shared 32-bit counter that every client sees. It wraps around on overflow.\n"
      "interface quenda.demo.ICounter\n"
      "\n"
      "# Adds one and answers the new value.\n"
      "1 increment() -> (i32 value)\n"
      "\n"
      "# Adds amount and answers the new value.\n"
      "2 add(i32 amount) -> (i32 value)\n"
      "\n"
      "# Answers the value.\n"
      "3 get() -> (i32 value)\n"
      "\n"
      "# Calls listener's changed one way on every change from now on, until unsubscribe or until\n"
      "# its process goes. Subscribing one twice changes nothing.\n"
      "4 subscribe(ICounterListener listener)\n"
      "\n"
      "# Stops calling listener.\n"
      "5 unsubscribe(ICounterListener listener)\n");
}

// Every demo service, and the interface its definition describes: the one it reports.
TEST_F(DescribeEndToEndTest, EveryDemoServiceDescribesItself) {
  const struct {
    const char* service;
    const char* interface;
  } kServices[] = {
      {"demo", "quenda.demo.IEcho"},
      {"demo.checksum", "quenda.demo.IChecksum"},
      {"demo.counter", "quenda.demo.ICounter"},
      {"demo.intent", "quenda.demo.IIntentReceiver"},
      {"demo.store", "quenda.demo.IKeyValueStore"},
      {"demo.types", "quenda.demo.ITypes"},
  };
  std::vector<std::string> names;
  for (const auto& entry : kServices) {
    names.emplace_back(entry.service);
    const ProcessResult text = mardle({"describe", entry.service});
    EXPECT_EQ(text.status, 0) << entry.service << ": " << text.err;
    EXPECT_NE(("\n" + text.out).find(std::string("\ninterface ") + entry.interface + "\n"),
              std::string::npos)
        << text.out;
    const ProcessResult json = mardle({"--json", "describe", entry.service});
    EXPECT_EQ(json.status, 0) << entry.service << ": " << json.err;
    EXPECT_NE(json.out.find(std::string("\"interface\":\"") + entry.interface + "\""),
              std::string::npos)
        << json.out;
  }
  // The table is the whole demo: a service added without a definition fails here.
  EXPECT_EQ(listedNames(mardle({"list"}).out), names);
}

TEST_F(DescribeEndToEndTest, MethodsAreCalledByNameWithTypedValues) {
  EXPECT_EQ(mardle({"call", "demo.counter", "add", "5"}), answer("Result: value=5\n"));
  EXPECT_EQ(mardle({"call", "demo.counter", "increment"}), answer("Result: value=6\n"));
  EXPECT_EQ(mardle({"call", "demo.types", "echoDouble", "-1e-3"}), answer("Result: same=-0.001\n"));
  EXPECT_EQ(mardle({"call", "demo.types", "echoBytes", "00Ff"}), answer("Result: same=00ff\n"));
  // The echo's own dispatch answers the call its definition names.
  EXPECT_EQ(mardle({"call", "demo", "echo", "hi"}), answer("Result: same=\"hi\"\n"));
  EXPECT_EQ(mardle({"--json", "call", "demo.types", "echoInt64", "-9223372036854775808"}).out,
            "{\"service\":\"demo.types\",\"method\":\"echoInt64\",\"code\":1,\"status\":0,"
            "\"results\":{\"same\":{\"type\":\"i64\",\"value\":-9223372036854775808}}}\n");
  // Numeric codes work beside the names, and reach the same counter.
  EXPECT_EQ(mardle({"call", "demo.counter", "3"}), answer("Result: Parcel(i32 6)\n"));
}

TEST_F(DescribeEndToEndTest, RefusedValuesSendNothing) {
  EXPECT_EQ(mardle({"call", "demo.counter", "add", "five"}),
            (ProcessResult{"",
                           "mardle: Bad value \"five\" for amount (i32) of add: expected a "
                           "32-bit integer\n",
                           10}));
  EXPECT_EQ(mardle({"call", "demo.counter", "add"}),
            (ProcessResult{"", "mardle: Missing value for amount (i32) of add\n", 10}));
  EXPECT_EQ(mardle({"call", "demo.counter", "get", "1"}),
            (ProcessResult{"", "mardle: Too many values for get, which takes no arguments\n", 10}));
  // None of them reached the counter.
  EXPECT_EQ(mardle({"call", "demo.counter", "get"}), answer("Result: value=0\n"));
}

// The service checks a hand-written call against its definition too.
TEST_F(DescribeEndToEndTest, ServiceRefusesMistypedNumericCalls) {
  EXPECT_EQ(mardle({"call", "demo.counter", "2", "i64", "5"}),
            (ProcessResult{"Result: Parcel(status -84 \"bad type\")\n",
                           "mardle: Transaction failed: bad type\n", 10}));
  EXPECT_EQ(mardle({"call", "demo.counter", "2", "i32", "5", "i32", "6"}),
            (ProcessResult{"Result: Parcel(status -22 \"bad value\")\n",
                           "mardle: Transaction failed: bad value\n", 10}));
}

}  // namespace
}  // namespace quenda::test_support
