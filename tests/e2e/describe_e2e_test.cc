// describe and calls by method name against the demo services in their own process: the
// definitions they answer with, typed calls and their replies, refused command lines that
// leave the service untouched, and numeric codes beside them.
#include <string>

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
  const ProcessResult types = mardle({"--json", "describe", "demo.types"});
  EXPECT_EQ(types.status, 0) << types.err;
  EXPECT_NE(types.out.find("\"interface\":\"quenda.demo.ITypes\""), std::string::npos);
  EXPECT_NE(types.out.find("{\"code\":6,\"name\":\"pipeOf\""), std::string::npos);
  // The echo answers every code with what it was sent, so it has no definition to give.
  EXPECT_EQ(mardle({"describe", "demo"}),
            (ProcessResult{"", "mardle: Service demo has no interface definition\n", 10}));
}

TEST_F(DescribeEndToEndTest, MethodsAreCalledByNameWithTypedValues) {
  EXPECT_EQ(mardle({"call", "demo.counter", "add", "5"}), answer("Result: value=5\n"));
  EXPECT_EQ(mardle({"call", "demo.counter", "increment"}), answer("Result: value=6\n"));
  EXPECT_EQ(mardle({"call", "demo.types", "echoDouble", "-1e-3"}), answer("Result: same=-0.001\n"));
  EXPECT_EQ(mardle({"call", "demo.types", "echoBytes", "00Ff"}), answer("Result: same=00ff\n"));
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
