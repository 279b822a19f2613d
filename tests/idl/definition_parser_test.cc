// The definition format: what it accepts, what each mistake is reported as (SOURCE:LINE:
// reason), and that the canonical text reads back as the same definition.
#include <gtest/gtest.h>

#include <string>

#include "idl/definition_limits.h"
#include "idl/definition_parser.h"
#include "idl/definition_text.h"

namespace quenda::idl {
namespace {

// Each quirk here is read back by the two tests below. A trailing '#' comment on a code line is
// dropped, and so is a comment block cut off from its method by a blank line. A tab before '#' is
// allowed. Spacing inside a method line is free. The last code, 16777215, is the highest one
// accepted.
constexpr char kEveryType[] =
    "# Values of every kind, and back.\n"
    "#\n"
    "#   Indented text is kept.\n"
    "interface example.test.IEvery  # not documentation\n"
    "\n"
    "# Dropped: a blank line separates it from the method.\n"
    "\n"
    "\t# Sums two numbers.\n"
    "1 add(i32 a, i64 b) -> (i64 sum)\n"
    "2   mix ( f64 x ,bool flag,s16 text,bytes data,fd file,object peer )->(s16 said,fd back)\n"
    "16777215 last()\n";

TEST(DefinitionParser, ReadsEveryTypeWithItsDocumentation) {
  InterfaceDefinition definition;
  std::string error;
  // The source name "every.qi" is only what error messages start with; the text itself comes from
  // the string.
  ASSERT_TRUE(parseDefinition(kEveryType, "every.qi", &definition, &error)) << error;
  EXPECT_EQ(definition.name, "example.test.IEvery");
  // One space after '#' is removed and the rest of the line is kept. A bare '#' gives an empty
  // line, and "#   Indented" keeps two spaces.
  EXPECT_EQ(definition.documentation, (std::vector<std::string>{"Values of every kind, and back.",
                                                                "", "  Indented text is kept."}));
  ASSERT_EQ(definition.methods.size(), 3u);
  const Method& add = definition.methods[0];
  EXPECT_EQ(add.code, 1u);
  // Only the tab-indented comment directly above add becomes its documentation; the block before
  // it was cut off by a blank line.
  EXPECT_EQ(add.documentation, std::vector<std::string>{"Sums two numbers."});
  EXPECT_EQ(add.parameters, (std::vector<Field>{{ValueType::kI32, "a"}, {ValueType::kI64, "b"}}));
  EXPECT_EQ(add.results, (std::vector<Field>{{ValueType::kI64, "sum"}}));
  const Method& mix = definition.methods[1];
  // mix has no comment line directly above it, so its documentation is empty rather than
  // inherited.
  EXPECT_TRUE(mix.documentation.empty());
  EXPECT_EQ(mix.parameters, (std::vector<Field>{{ValueType::kF64, "x"},
                                                {ValueType::kBool, "flag"},
                                                {ValueType::kS16, "text"},
                                                {ValueType::kBytes, "data"},
                                                {ValueType::kFd, "file"},
                                                {ValueType::kObject, "peer"}}));
  // 16777215 is 2^24 - 1; the error table below shows that 16777216 is refused.
  EXPECT_EQ(definition.methods[2].code, kMaxMethodCode);
  // A method written without "->" has no results, and the list is empty rather than absent.
  EXPECT_TRUE(definition.methods[2].results.empty());
  // findMethod returns a pointer into methods, both by name and by code, and nullptr for a name
  // that is not declared.
  EXPECT_EQ(definition.findMethod("mix"), &mix);
  EXPECT_EQ(definition.findMethod(2u), &mix);
  EXPECT_EQ(definition.findMethod("nothing"), nullptr);
}

TEST(DefinitionParser, CanonicalTextReadsBackTheSame) {
  InterfaceDefinition definition;
  std::string error;
  ASSERT_TRUE(parseDefinition(kEveryType, "every.qi", &definition, &error)) << error;
  // The canonical form drops the trailing comment and the cut-off block, and removes the tab. It
  // writes single spaces, ", " between fields and one blank line between methods.
  const std::string text = definitionText(definition);
  EXPECT_EQ(text,
            "# Values of every kind, and back.\n"
            "#\n"
            "#   Indented text is kept.\n"
            "interface example.test.IEvery\n"
            "\n"
            "# Sums two numbers.\n"
            "1 add(i32 a, i64 b) -> (i64 sum)\n"
            "\n"
            "2 mix(f64 x, bool flag, s16 text, bytes data, fd file, object peer) -> (s16 said, "
            "fd back)\n"
            "\n"
            "16777215 last()\n");
  InterfaceDefinition again;
  // Parsing the canonical text must give a definition equal to the first under operator==, so
  // nothing the printer drops may matter to that equality.
  ASSERT_TRUE(parseDefinition(text, "canonical", &again, &error)) << error;
  EXPECT_EQ(again, definition);
}

// Two interfaces in one file: the last one's text carries the first, which its parameter names.
TEST(DefinitionParser, ReadsInterfacesThatCallBack) {
  // This text is already in canonical form, since the test below expects definitionText to
  // reproduce it byte for byte.
  constexpr char kText[] =
      "interface a.IListener\n"
      "\n"
      "oneway 1 changed(i32 value)\n"
      "\n"
      "# The source.\n"
      "interface a.ISource\n"
      "\n"
      "1 subscribe(IListener listener, i32 from)\n";
  InterfaceDefinition definition;
  std::string error;
  ASSERT_TRUE(parseDefinition(kText, "source.qi", &definition, &error)) << error;
  EXPECT_EQ(definition.name, "a.ISource");
  // Interfaces declared before the last one go into earlier, and the last one fills the definition
  // itself.
  ASSERT_EQ(definition.earlier.size(), 1u);
  const InterfaceDefinition& listener = definition.earlier[0];
  EXPECT_EQ(listener.name, "a.IListener");
  ASSERT_EQ(listener.methods.size(), 1u);
  EXPECT_TRUE(listener.methods[0].oneway);
  // findInterface looks an interface up by its last segment, "IListener", not its dotted name.
  EXPECT_EQ(definition.findInterface("IListener"), &listener);
  ASSERT_EQ(definition.methods.size(), 1u);
  // Designated initializers need every member up to name spelled out, so plain and inner are given
  // as empty.
  const TypeExpr named{.kind = TypeKind::kInterface, .plain = {}, .inner = {}, .name = "IListener"};
  // The expected listener field pairs ValueType::kI32 with a TypeExpr that names the interface.
  EXPECT_EQ(definition.methods[0].parameters,
            (std::vector<Field>{{ValueType::kI32, "listener", named}, {ValueType::kI32, "from"}}));
  // oneway is per method: the listener's method has it, and subscribe, written without it, does
  // not.
  EXPECT_FALSE(definition.methods[0].oneway);
  // The earlier interface is printed first, with its blank lines, so the whole file comes back
  // unchanged.
  EXPECT_EQ(definitionText(definition), kText);
  InterfaceDefinition again;
  ASSERT_TRUE(parseDefinition(definitionText(definition), "canonical", &again, &error)) << error;
  EXPECT_EQ(again, definition);
}

// Each case pairs an input text with the exact error string expected, including the source name
// and the line number.
struct BadDefinition {
  const char* text;
  const char* error;
};

class DefinitionErrors : public testing::TestWithParam<BadDefinition> {};

TEST_P(DefinitionErrors, NameTheLineAndTheReason) {
  InterfaceDefinition definition;
  std::string error;
  EXPECT_FALSE(parseDefinition(GetParam().text, "bad.qi", &definition, &error));
  EXPECT_EQ(error, GetParam().error);
  // A failed parse leaves the name empty, so a caller cannot mistake a half-filled definition for
  // a result.
  EXPECT_TRUE(definition.name.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, DefinitionErrors,
    testing::Values(
        BadDefinition{"", "bad.qi:1: no 'interface' line"},
        BadDefinition{"# only a comment\n\n", "bad.qi:2: no 'interface' line"},
        BadDefinition{"1 m()\ninterface a.I\n", "bad.qi:1: a method before the 'interface' line"},
        BadDefinition{"interface a.I\ninterface b.I\n",
                      "bad.qi:2: interface I is declared twice (first on line 1)"},
        BadDefinition{"interface a.I\noneway 1 m() -> (i32 r)\n",
                      "bad.qi:2: one-way method m has results: nothing answers it"},
        BadDefinition{"interface a.I\noneway m()\n",
                      "bad.qi:2: expected a method code after 'oneway'"},
        BadDefinition{"interface a.I\n1 m(L l)\ninterface a.L\n", "bad.qi:2: unknown type 'L'"},
        BadDefinition{"interface a.L\ninterface a.I\n1 m() -> (L l)\n",
                      "bad.qi:3: interface L stands only as a whole parameter"},
        BadDefinition{"interface a.L\ninterface a.I\n1 m(list<L> l)\n",
                      "bad.qi:3: interface L stands only as a whole parameter"},
        BadDefinition{"interface a.L\ninterface a.I\n1 m(L? l)\n",
                      "bad.qi:3: interface L stands only as a whole parameter"},
        BadDefinition{"interface a.L\ninterface a.I\nrecord R { L l }\n",
                      "bad.qi:3: interface L stands only as a whole parameter"},
        BadDefinition{"interface a.L\ninterface a.I\nrecord L {}\n",
                      "bad.qi:3: type L is declared twice (first on line 1)"},
        BadDefinition{"interface\n", "bad.qi:1: expected 'interface NAME'"},
        BadDefinition{"interface a.I extra\n", "bad.qi:1: expected 'interface NAME'"},
        BadDefinition{"interface a..I\n",
                      "bad.qi:1: interface name 'a..I' is not dotted names (letters, digits, "
                      "'_')"},
        BadDefinition{"interface a.I.\n",
                      "bad.qi:1: interface name 'a.I.' is not dotted names (letters, digits, "
                      "'_')"},
        BadDefinition{"interface a.I\nm()\n",
                      "bad.qi:2: expected 'interface', a type declaration or a method code"},
        BadDefinition{"interface a.I\n0 m()\n",
                      "bad.qi:2: method code 0 is not between 1 and 16777215"},
        BadDefinition{"interface a.I\n16777216 m()\n",
                      "bad.qi:2: method code 16777216 is not between 1 and 16777215"},
        BadDefinition{"interface a.I\n99999999999999999999999 m()\n",
                      "bad.qi:2: method code 99999999999999999999999 is not between 1 and "
                      "16777215"},
        BadDefinition{"interface a.I\n1 (i32 a)\n",
                      "bad.qi:2: expected a method name after the code"},
        BadDefinition{"interface a.I\n1 a.b()\n", "bad.qi:2: method name 'a.b' is not a name"},
        BadDefinition{"interface a.I\n1 m\n", "bad.qi:2: expected '(' to open the parameters"},
        BadDefinition{"interface a.I\n1 m(i32)\n", "bad.qi:2: expected a name after type i32"},
        BadDefinition{"interface a.I\n1 m(int a)\n", "bad.qi:2: unknown type 'int'"},
        BadDefinition{"interface a.I\n1 m(i32 a,)\n",
                      "bad.qi:2: expected a type in the parameters"},
        BadDefinition{"interface a.I\n1 m(i32 a i32 b)\n",
                      "bad.qi:2: expected ',' or ')' in the parameters"},
        BadDefinition{"interface a.I\n1 m() ->\n", "bad.qi:2: expected '(' to open the results"},
        BadDefinition{"interface a.I\n1 m() (i32 a)\n",
                      "bad.qi:2: unexpected '(' after the method"},
        BadDefinition{"interface a.I\n1 m(i32 a) -> (i32 a)\n",
                      "bad.qi:2: 'a' is named twice in m"},
        BadDefinition{"interface a.I\n1 m()\n2 m()\n",
                      "bad.qi:3: method m is declared twice (first on line 2)"},
        BadDefinition{"interface a.I\n1 m()\n1 n()\n", "bad.qi:3: code 1 is taken by m"},
        BadDefinition{"interface a.I\n1 m(i32 a; i32 b)\n", "bad.qi:2: unexpected ';'"},
        BadDefinition{"interface a.I\n1 m() -> (i32 r) = 4\n",
                      "bad.qi:2: unexpected '=' after the method"},
        BadDefinition{"interface a.I\r\n", "bad.qi:1: control character (byte 0x0d)"},
        BadDefinition{"interface a.I\n# bell \a\n", "bad.qi:2: control character (byte 0x07)"},
        BadDefinition{"interface a.I\n# \xc3\n", "bad.qi:2: not UTF-8"},
        BadDefinition{"interface a.I\n# \xc0\xaf\n", "bad.qi:2: not UTF-8"},
        BadDefinition{"interface a.I\n# \xed\xa0\x80\n", "bad.qi:2: not UTF-8"},
        // U+202E, which turns the text after it around on a terminal.
        BadDefinition{"interface a.I\n# \xe2\x80\xae\n", "bad.qi:2: control or format character"},
        BadDefinition{"interface a.I\n1 m\xc3\xa9()\n", "bad.qi:2: unexpected byte 0xc3"}),
    [](const testing::TestParamInfo<BadDefinition>& case_info) {
      // Test names come from the index because the texts hold characters a test name cannot.
      return "Case" + std::to_string(case_info.index);
    });

// For count 2 this builds "interface a.I\n1 m(i32 p0, i32 p1)\n"; for count 0 it builds "m()".
std::string methodWithFields(size_t count) {
  std::string text = "interface a.I\n1 m(";
  for (size_t i = 0; i < count; ++i)
    text += (i > 0 ? ", i32 p" : "i32 p") + std::to_string(i);
  return text + ")\n";
}

// Each bound: the largest input that passes, and one more that fails.
TEST(DefinitionParser, HoldsEveryBound) {
  InterfaceDefinition definition;
  std::string error;
  // kMaxFields parameters pass, and one more fails with the limit named in the message.
  EXPECT_TRUE(parseDefinition(methodWithFields(kMaxFields), "f", &definition, &error)) << error;
  EXPECT_FALSE(parseDefinition(methodWithFields(kMaxFields + 1), "f", &definition, &error));
  EXPECT_EQ(error, "f:2: more than 32 parameters");

  std::string methods = "interface a.I\n";
  // Codes run from 1 to kMaxMethods, each on its own line and each with a distinct name, so only
  // the count can trip.
  for (size_t i = 1; i <= kMaxMethods; ++i)
    methods += std::to_string(i) + " m" + std::to_string(i) + "()\n";
  EXPECT_TRUE(parseDefinition(methods, "f", &definition, &error)) << error;
  EXPECT_FALSE(parseDefinition(methods + "999 extra()\n", "f", &definition, &error));
  EXPECT_EQ(error, "f:258: more than 256 methods");

  const std::string longest(kMaxIdentifierLength, 'n');
  // Identifier length is checked on the method name; an extra 'n' pushes it one past
  // kMaxIdentifierLength.
  EXPECT_TRUE(parseDefinition("interface a.I\n1 " + longest + "()\n", "f", &definition, &error));
  EXPECT_FALSE(parseDefinition("interface a.I\n1 " + longest + "n()\n", "f", &definition, &error));
  EXPECT_EQ(error, "f:2: method name longer than 64 characters");

  std::string name = "a";
  // Each step adds two characters, so the name stays 1 + 2k long, and the assertion below holds
  // only when the limit is odd, as 255 is.
  while (name.size() + 2 <= kMaxInterfaceNameLength)
    name += ".b";
  ASSERT_EQ(name.size(), kMaxInterfaceNameLength);
  EXPECT_TRUE(parseDefinition("interface " + name + "\n", "f", &definition, &error)) << error;
  // Adding "c" makes the last segment "bc", still a valid name, so only the length can be what
  // fails.
  EXPECT_FALSE(parseDefinition("interface " + name + "c\n", "f", &definition, &error));
  EXPECT_EQ(error, "f:1: interface name longer than 255 characters");

  std::string padded = "interface a.I\n#";
  // The comment line is padded so that the whole text is exactly kMaxDefinitionBytes long.
  padded += std::string(kMaxDefinitionBytes - padded.size(), 'x');
  EXPECT_TRUE(parseDefinition(padded, "f", &definition, &error)) << error;
  EXPECT_FALSE(parseDefinition(padded + "x", "f", &definition, &error));
  EXPECT_EQ(error, "f:1: longer than 65536 bytes");
}

}  // namespace
}  // namespace quenda::idl
