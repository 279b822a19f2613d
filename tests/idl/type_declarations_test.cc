// Values with shape in a definition: which texts are read and what their canonical form is,
// and each mistake with its error line.
#include <gtest/gtest.h>

#include <string>

#include "idl/definition_parser.h"
#include "idl/definition_text.h"

namespace quenda::idl {
namespace {

// One accepted text and its canonical form. The text is appended after the interface line, and the
// canonical form starts with the blank line the printer puts after that line.
struct Accepted {
  const char* text;       // after "interface a.I\n"
  const char* canonical;  // the same, in canonical form
};

class ShapedDefinitions : public testing::TestWithParam<Accepted> {};

// Parses the text, prints it in canonical form, and parses that form again. The two definitions
// must be equal, so the canonical text keeps everything the parser reads.
TEST_P(ShapedDefinitions, ReadBackFromTheirCanonicalText) {
  const std::string text = std::string("interface a.I\n") + GetParam().text;
  InterfaceDefinition definition;
  std::string error;
  ASSERT_TRUE(parseDefinition(text, "ok.qi", &definition, &error)) << error;
  const std::string canonical = definitionText(definition);
  EXPECT_EQ(canonical, std::string("interface a.I\n") + GetParam().canonical);
  InterfaceDefinition again;
  ASSERT_TRUE(parseDefinition(canonical, "canonical", &again, &error)) << error;
  EXPECT_EQ(again, definition);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ShapedDefinitions,
    testing::Values(
        Accepted{"1 m(list<i32> a,list < list<s16> >b)->(i32? c)\n",
                 "\n1 m(list<i32> a, list<list<s16>> b) -> (i32? c)\n"},
        Accepted{"1 m(map<i64,bytes> a, map<s16, map<i32, f64?>> b, s16?? c)\n",
                 "\n1 m(map<i64, bytes> a, map<s16, map<i32, f64?>> b, s16?? c)\n"},
        // Records and enums keep their documentation; enums come first, then records, each in
        // the order of the file, so every use stays after its declaration.
        Accepted{"# A point.\nrecord Point{i32 x,i32 y}\n# Colors.\nenum Color{red=0,blue=-7}\n"
                 "record Shape { list<Point> corners, Color? fill, map<s16, Point> marks }\n"
                 "record Empty {}\n1 draw(Shape s) -> (Empty e)\n",
                 "\n# Colors.\nenum Color { red = 0, blue = -7 }\n\n# A point.\n"
                 "record Point { i32 x, i32 y }\n\nrecord Shape { list<Point> corners, Color? "
                 "fill, map<s16, Point> marks }\n\nrecord Empty {}\n\n1 draw(Shape s) -> "
                 "(Empty e)\n"},
        // The intent record as a sealed record.
        Accepted{"sealed record Intent { s16? action, s16? data, s16? type, i32 launchFlags, "
                 "s16? component, list<s16> categories }\n",
                 "\nsealed record Intent { s16? action, s16? data, s16? type, i32 launchFlags, "
                 "s16? component, list<s16> categories }\n"},
        Accepted{"enum Edge { low = -2147483648, high = 2147483647 }\n",
                 "\nenum Edge { low = -2147483648, high = 2147483647 }\n"},
        // Sixteen deep: fifteen lists around an i32.
        Accepted{"1 m(list<list<list<list<list<list<list<list<list<list<list<list<list<list<"
                 "list<i32>>>>>>>>>>>>>>> a)\n",
                 "\n1 m(list<list<list<list<list<list<list<list<list<list<list<list<list<list<"
                 "list<i32>>>>>>>>>>>>>>> a)\n"}),
    [](const testing::TestParamInfo<Accepted>& case_info) {
      // Named by index, because the texts hold characters that a gtest parameter name cannot.
      return "Case" + std::to_string(case_info.index);
    });

struct Refused {
  const char* text;  // after "interface a.I\n", so its first line is line 2
  const char* error;
};

class ShapedErrors : public testing::TestWithParam<Refused> {};

// Parsing must fail with exactly the file name, line and reason given in the row.
TEST_P(ShapedErrors, NameTheLineAndTheReason) {
  const std::string text = std::string("interface a.I\n") + GetParam().text;
  InterfaceDefinition definition;
  std::string error;
  EXPECT_FALSE(parseDefinition(text, "bad.qi", &definition, &error));
  EXPECT_EQ(error, GetParam().error);
}

// Fifteen lists around a record that is two deep: seventeen.
constexpr char kTooDeepThroughRecord[] =
    "record R { i32 a }\n"
    "1 m(list<list<list<list<list<list<list<list<list<list<list<list<list<list<list<R>>>>>>>>>>>"
    ">>>> a)\n";

// A record naming itself is refused as an unknown type, as is a type used before its declaration,
// so no declaration can reach itself. For depth, sixteen lists around an i32 are one level too
// many, an optional counts as a level, and the record R used through fifteen lists counts two.
INSTANTIATE_TEST_SUITE_P(
    Table, ShapedErrors,
    testing::Values(
        Refused{"1 m(Point p)\nrecord Point { i32 x }\n", "bad.qi:2: unknown type 'Point'"},
        Refused{"record R { R inner }\n", "bad.qi:2: unknown type 'R'"},
        Refused{"1 m(list<i32 a)\n", "bad.qi:2: expected '>' to close list<...>"},
        Refused{"1 m(list a)\n", "bad.qi:2: expected '<' after list"},
        Refused{"1 m(map<f64, i32> a)\n", "bad.qi:2: a map's key is i32, i64 or s16"},
        Refused{"1 m(map<s16?, i32> a)\n", "bad.qi:2: a map's key is i32, i64 or s16"},
        Refused{"1 m(map<i32> a)\n", "bad.qi:2: expected ',' in map<...>"},
        Refused{"1 m(list<list<list<list<list<list<list<list<list<list<list<list<list<list<list<"
                "list<i32>>>>>>>>>>>>>>>> a)\n",
                "bad.qi:2: type nests deeper than 16"},
        Refused{"1 m(list<list<list<list<list<list<list<list<list<list<list<list<list<list<list<"
                "i32?>>>>>>>>>>>>>>> a)\n",
                "bad.qi:2: type nests deeper than 16"},
        Refused{kTooDeepThroughRecord, "bad.qi:3: type nests deeper than 16"},
        Refused{"record P { i32 x, s16 x }\n", "bad.qi:2: 'x' is named twice in P"},
        Refused{"record P { i32 x }\nenum P { a = 1 }\n",
                "bad.qi:3: type P is declared twice (first on line 2)"},
        Refused{"record list { i32 x }\n", "bad.qi:2: 'list' cannot name a type"},
        Refused{"enum i32 { a = 1 }\n", "bad.qi:2: 'i32' cannot name a type"},
        Refused{"record a.b { i32 x }\n", "bad.qi:2: type name 'a.b' is not a name"},
        Refused{"record P ( i32 x )\n", "bad.qi:2: expected '{' to open the fields"},
        Refused{"record P { i32 x } y\n", "bad.qi:2: unexpected 'y' after the record"},
        Refused{"sealed P { i32 x }\n", "bad.qi:2: expected 'record' after 'sealed'"},
        Refused{"enum E { a = 2147483648 }\n",
                "bad.qi:2: value 2147483648 of a is not a 32-bit integer"},
        Refused{"enum E { a = -2147483649 }\n",
                "bad.qi:2: value -2147483649 of a is not a 32-bit integer"},
        Refused{"enum E { a = 1, b = 1 }\n", "bad.qi:2: value 1 is taken by a"},
        Refused{"enum E { a = 1, a = 2 }\n", "bad.qi:2: 'a' is named twice in E"},
        Refused{"enum E { }\n", "bad.qi:2: expected a member name in E"},
        Refused{"enum E { a }\n", "bad.qi:2: expected '=' after a"},
        Refused{"enum E { a = 1 } b\n", "bad.qi:2: unexpected 'b' after the enum"},
        Refused{"enum E { a = b }\n", "bad.qi:2: expected a number for a"}),
    [](const testing::TestParamInfo<Refused>& case_info) {
      // Named by index, because the texts cannot serve as test names.
      return "Case" + std::to_string(case_info.index);
    });

TEST(ShapedDefinitions, TypesComeAfterTheInterfaceLine) {
  InterfaceDefinition definition;
  std::string error;
  EXPECT_FALSE(
      parseDefinition("record P { i32 x }\ninterface a.I\n", "bad.qi", &definition, &error));
  EXPECT_EQ(error, "bad.qi:1: a type before the 'interface' line");
}

TEST(ShapedDefinitions, BoundTheFieldsOfARecord) {
  std::string fields;
  for (int i = 0; i < 65; ++i)
    fields += (i > 0 ? ", i32 f" : "i32 f") + std::to_string(i);
  InterfaceDefinition definition;
  std::string error;
  EXPECT_FALSE(parseDefinition("interface a.I\nrecord R { " + fields + " }\n", "bad.qi",
                               &definition, &error));
  EXPECT_EQ(error, "bad.qi:2: more than 64 fields");
}

}  // namespace
}  // namespace quenda::idl
