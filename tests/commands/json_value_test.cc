// Values with shape from JSON to parcel entries and back to the Result: line and JSON: what
// each shape writes, how a peer's value is shown, and the one line a value that does not fit
// its type gets.
#include "commands/json_value.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/json_writer.h"
#include "commands/value_render.h"
#include "idl/definition_limits.h"
#include "idl/definition_parser.h"
#include "idl/value_check.h"
#include "quenda/parcel_walk.h"
#include "tests/support/test_output.h"

namespace quenda::test_support {
namespace {

// Every case parses these types plus one method, so a case's type may name Color, Entry, Pair or
// Box; Color's names map to 0 and 1, which the enum cases and error messages depend on.
constexpr char kTypes[] =
    "interface demo.IShapes\n"
    "enum Color { red = 0, green = 1 }\n"
    "record Entry { s16 key, s16 value }\n"
    "sealed record Pair { i32 a, s16? b }\n"
    "record Box { list<Entry> entries, Color? color, i64? size }\n";

// The definition above with one method "1 v(TYPE x)"; its parameters stand for results too.
idl::InterfaceDefinition withField(const std::string& type) {
  idl::InterfaceDefinition definition;
  std::string error;
  // On a parse failure the error is printed with the failed expectation and the definition is
  // returned as it stands, so a caller's methods.at(0) throws instead of reading an empty method
  // list.
  EXPECT_TRUE(idl::parseDefinition(std::string(kTypes) + "1 v(" + type + " x)\n", "test",
                                   &definition, &error))
      << error;
  return definition;
}

TEST(JsonValueTest, ShapesGoOutAsTheWireSaysAndComeBackAsTheyWent) {
  struct Case {
    const char* type;
    const char* json;
    const char* entries;  // the parcel as it prints
    const char* text;     // the Result: line's form
    const char* as_json;  // the --json form
  };
  // In each parcel a list or map starts with its element count, so [[],[1,-2]] gives 2, then 0 for
  // the empty list, then 2, 1, -2. A null s16? is i32 -1, while a present i32? writes a 1 before
  // its value. Hex bytes come back lowercase whatever case went in.
  const Case cases[] = {
      {"list<s16>", R"(["a","b"])", R"(Parcel(i32 2, s16 "a", s16 "b"))", R"(x=["a", "b"])",
       R"({"x":{"type":"list<s16>","value":["a","b"]}})"},
      {"list<list<i32>>", "[[],[1,-2]]", "Parcel(i32 2, i32 0, i32 2, i32 1, i32 -2)",
       "x=[[], [1, -2]]", R"({"x":{"type":"list<list<i32>>","value":[[],[1,-2]]}})"},
      // Keys go out ascending whatever order the text gives them in, as numbers.
      {"map<i32, bool>", R"({"10":true,"-1":false,"9":true})",
       "Parcel(i32 3, i32 -1, bool false, i32 9, bool true, i32 10, bool true)",
       "x={-1: false, 9: true, 10: true}",
       R"({"x":{"type":"map<i32, bool>","value":{"-1":false,"9":true,"10":true}}})"},
      // By UTF-16 code units: U+FF5E sorts after U+10000's lead surrogate.
      {"map<s16, i64>", R"({"～":1,"𐀀":-9223372036854775808})",
       "Parcel(i32 2, s16 \"\xF0\x90\x80\x80\", i64 -9223372036854775808, s16 \"\xEF\xBD\x9E\", "
       "i64 1)",
       "x={\"\xF0\x90\x80\x80\": -9223372036854775808, \"\xEF\xBD\x9E\": 1}",
       R"({"x":{"type":"map<s16, i64>","value":{"𐀀":-9223372036854775808,"～":1}}})"},
      {"s16?", "null", "Parcel(i32 -1)", "x=null", R"({"x":{"type":"s16?","value":null}})"},
      {"s16?", R"("\u001b[2J")", R"(Parcel(s16 "\x1b[2J"))", R"(x="\x1b[2J")",
       R"({"x":{"type":"s16?","value":"\u001b[2J"}})"},
      {"i32?", "0", "Parcel(i32 1, i32 0)", "x=0", R"({"x":{"type":"i32?","value":0}})"},
      {"Color", R"("green")", "Parcel(i32 1)", "x=green",
       R"({"x":{"type":"Color","value":"green"}})"},
      {"Color", "green", "Parcel(i32 1)", "x=green", R"({"x":{"type":"Color","value":"green"}})"},
      // A number the definition does not name is kept.
      {"Color", "7", "Parcel(i32 7)", "x=7", R"({"x":{"type":"Color","value":7}})"},
      {"Pair", R"({"a":5})", "Parcel(i32 5, i32 -1, i32 -1)", "x={a=5, b=null}",
       R"({"x":{"type":"Pair","value":{"a":5,"b":null}}})"},
      {"Box", R"({"entries":[{"key":"k","value":"v"}],"color":"red","size":null})",
       "Parcel(i32 3, i32 8, i32 1, i32 2, i32 2, s16 \"k\", s16 \"v\", i32 1, i32 0, i32 -1)",
       R"(x={entries=[{key="k", value="v"}], color=red, size=null})",
       R"({"x":{"type":"Box","value":{"entries":[{"key":"k","value":"v"}],"color":"red",)"
       R"("size":null}}})"},
      // Negative zero is written so that a JSON reader keeps its sign.
      {"list<f64>", R"([2.5, "-inf", 1e300, -0.0])",
       "Parcel(i32 4, f64 2.5, f64 -inf, f64 1e+300, f64 -0)", "x=[2.5, -inf, 1e+300, -0]",
       R"({"x":{"type":"list<f64>","value":[2.5,"-inf",1e+300,-0.0]}})"},
      {"list<bytes>", R"(["00FF",""])", R"(Parcel(i32 2, bytes 00ff, bytes ""))", R"(x=[00ff, ""])",
       R"({"x":{"type":"list<bytes>","value":["00ff",""]}})"},
      {"list<object>", "[null]", "Parcel(i32 1, null)", "x=[null]",
       R"({"x":{"type":"list<object>","value":[{"type":"null"}]}})"},
  };
  for (const Case& c : cases) {
    // Labels any failure inside this iteration with the case's type and JSON, since the cases
    // share one test.
    SCOPED_TRACE(std::string(c.type) + " " + c.json);
    const idl::InterfaceDefinition definition = withField(c.type);
    const idl::Method& method = definition.methods.at(0);
    Parcel parcel;
    std::string error;
    // "x" is the name that error messages start their path with, as the next test shows; ASSERT
    // stops the case before rendering an empty parcel.
    ASSERT_TRUE(mardle::appendJsonValue(definition, idl::fieldType(method.parameters[0]), "x",
                                        c.json, &parcel, &error))
        << error;
    EXPECT_EQ(render(parcel), c.entries);
    std::vector<ParcelValue> values;
    // The walk reads the parcel with no definition; only checkFields matches the values to the
    // declared types, and it must pass before the text and JSON renderers see them.
    ASSERT_EQ(walkParcel(parcel, &values), kOk);
    ASSERT_EQ(idl::checkFields(definition, method.parameters, values, 0), kOk);
    // The method's parameters stand for results here, so this is the same text a reply would get
    // on the Result: line.
    EXPECT_EQ(mardle::fieldsText(definition, method.parameters, values, 0), c.text);
    // The writer collects text as fields are written; text() is read only after writeJsonFields
    // has run.
    mardle::JsonWriter json;
    mardle::writeJsonFields(json, definition, method.parameters, values, 0);
    EXPECT_EQ(json.text(), c.as_json);
  }
}

// A message names the path from x down to the bad value: a list index in brackets, a record field
// after a dot, a map key quoted in brackets.
TEST(JsonValueTest, AValueThatDoesNotFitSaysWhereAndWhy) {
  struct Case {
    const char* type;
    const char* json;
    const char* error;
  };
  // "+1" reads as the same key as "1", so it counts as a repeat; 1.0 is refused for i32 even
  // though it is whole; 2147483648 and 9223372036854775808 are each one past the largest 32- and
  // 64-bit values. Peer text in a message is escaped, as with "\x1b".
  const Case cases[] = {
      {"list<s16>", R"(["a",)", "x: not a JSON text"},
      {"list<s16>", R"({"a":1})", "x: expected a list"},
      {"list<Entry>", R"([{"key":"a","value":"1"},{"key":"b","value":2}])",
       "x[1].value: expected a string"},
      {"list<Entry>", R"([{"key":"a"}])", "x[0].value: missing"},
      {"Entry", R"({"key":"a","value":"b","\u001b":1})", R"(x: Entry has no field "\x1b")"},
      {"list<i32>", "[2147483648]", "x[0]: expected a 32-bit integer"},
      {"list<i32>", "[1.0]", "x[0]: expected a 32-bit integer"},
      {"list<i64>", "[9223372036854775808]", "x[0]: expected a 64-bit integer"},
      // The parser refuses a literal past the double range.
      {"list<f64>", "[1e400]", "x: not a JSON text"},
      {"list<f64>", R"(["2,5"])", "x[0]: expected a number"},
      {"list<bytes>", R"(["0g"])", "x[0]: expected a string of hex digits, two a byte"},
      {"list<bytes>", R"(["00\u0000"])", "x[0]: expected a string of hex digits, two a byte"},
      {"list<object>", R"(["peer"])", "x[0]: expected null"},
      {"list<bool>", "[1]", "x[0]: expected true or false"},
      {"map<i32, s16>", R"({"1":"a","+1":"b"})", R"(x["1"]: the key is there twice)"},
      {"map<i64, s16>", R"({"one":"a"})", R"(x["one"]: expected a key that is a 64-bit integer)"},
      {"map<s16, Color>", R"({"k":"blue"})",
       R"(x["k"]: expected one of red, green, or a 32-bit integer)"},
      {"Color", "blue", "x: expected one of red, green, or a 32-bit integer"},
      {"Pair?", R"([1])", "x: expected an object with the fields of Pair"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.json);
    const idl::InterfaceDefinition definition = withField(c.type);
    Parcel parcel;
    std::string error;
    // Only the returned false and the message are checked; what the parcel holds after a failure
    // is not.
    EXPECT_FALSE(mardle::appendJsonValue(definition,
                                         idl::fieldType(definition.methods.at(0).parameters[0]),
                                         "x", c.json, &parcel, &error));
    EXPECT_EQ(error, c.error);
  }
}

TEST(JsonValueTest, ListsAreHeldToTheirBound) {
  const idl::InterfaceDefinition definition = withField("list<bool>");
  // The text is "[true" plus kMaxListElements more ",true", one element past the bound; the
  // expected message shows that bound as 65536.
  std::string many = "[true";
  for (size_t i = 1; i <= idl::kMaxListElements; ++i)
    many += ",true";
  many += "]";
  Parcel parcel;
  std::string error;
  EXPECT_FALSE(mardle::appendJsonValue(
      definition, idl::fieldType(definition.methods[0].parameters[0]), "x", many, &parcel, &error));
  EXPECT_EQ(error, "x: more than 65536 elements");
}

// A record from a newer writer: the fields this definition does not know are skipped, and
// what follows the record is read where it is.
TEST(JsonValueTest, ARecordOfANewerWriterShowsTheFieldsThisOneKnows) {
  const idl::InterfaceDefinition definition = withField("list<Entry>");
  Parcel parcel;
  // The three words go out before all three strings, and there are three strings where Entry
  // declares two fields; "new" is the field this definition does not know.
  for (const int32_t word : {2, 3, 3})
    parcel.writeInt32(word);
  for (const char* text : {"k", "v", "new"})
    parcel.writeString16(String16(text));
  parcel.writeInt32(0);  // an older writer's: no fields at all
  parcel.writeInt32(0);
  std::vector<ParcelValue> values;
  // checkFields must accept the first element despite its extra field, and the second element must
  // still be found after it.
  ASSERT_EQ(walkParcel(parcel, &values), kOk);
  ASSERT_EQ(idl::checkFields(definition, definition.methods[0].parameters, values, 0), kOk);
  // The unknown field is dropped from the text and the field-less element shows as {}.
  EXPECT_EQ(mardle::fieldsText(definition, definition.methods[0].parameters, values, 0),
            R"(x=[{key="k", value="v"}, {}])");
}

}  // namespace
}  // namespace quenda::test_support
