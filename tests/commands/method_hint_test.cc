// The hint after a call whose CODE names no method: the edit distance it ranks by, and the
// line for definitions near and far from what was typed.
#include <gtest/gtest.h>

#include <string>

#include "commands/method_hint.h"

namespace mardle {
namespace {

// Builds a method entry with only its code and name set.
quenda::idl::Method method(uint32_t code, std::string name) {
  quenda::idl::Method made;
  made.code = code;
  made.name = std::move(name);
  return made;
}

// Numbers the methods from 1 in the order listed, so list order is the file order the tie rule
// below depends on. The interface name set here never appears in a hint: the tests pass the
// service name separately.
quenda::idl::InterfaceDefinition withMethods(std::initializer_list<const char*> names) {
  quenda::idl::InterfaceDefinition definition;
  definition.name = "demo.ICounter";
  uint32_t code = 1;
  for (const char* name : names)
    definition.methods.push_back(method(code++, name));
  return definition;
}

TEST(MethodHint, EditDistanceCountsSlips) {
  struct Case {
    const char* a;
    const char* b;
    size_t distance;
  };
  for (const Case& c :
       {Case{"", "", 0}, Case{"add", "", 3}, Case{"", "get", 3}, Case{"ad", "add", 1},
        Case{"gte", "get", 1}, Case{"reset", "rest", 1}, Case{"kitten", "sitting", 3},
        Case{"ADD", "add", 0}, Case{"Gte", "get", 1}, Case{"abc", "cba", 2}, Case{"a-", "a_", 1}}) {
    // Each pair is checked both ways, so the distance must be symmetric. Case is ignored ("ADD" to
    // "add" is 0). Two neighbouring letters swapped count as one slip ("gte" to "get" is 1), while
    // "abc" to "cba" swaps letters that are not neighbours and costs 2.
    EXPECT_EQ(editDistance(c.a, c.b), c.distance) << c.a << " " << c.b;
    EXPECT_EQ(editDistance(c.b, c.a), c.distance) << c.b << " " << c.a;
  }
}

TEST(MethodHint, NamesTheNearestMethodOnlyWhenItIsNearEnough) {
  const quenda::idl::InterfaceDefinition counter = withMethods({"add", "get", "reset"});
  struct Case {
    const char* typed;
    std::string nearest;  // empty: no hint
  };
  // In these cases one slip earns a hint ("rset", "resett"), while a nearest distance of 2 ("a" or
  // "abc" to "add") or 3 ("resxyz" to "reset") earns none.
  for (const Case& c : {Case{"ad", "add"}, Case{"gte", "get"}, Case{"resett", "reset"},
                        Case{"ADD", "add"}, Case{"rset", "reset"}, Case{"abc", ""}, Case{"xyz", ""},
                        Case{"a", ""}, Case{"resxyz", ""}}) {
    const std::string hint = unknownMethodHint("demo.counter", c.typed, counter);
    EXPECT_EQ(hint, c.nearest.empty()
                        ? ""
                        : "demo.counter has no method \"" + std::string(c.typed) +
                              "\"; did you mean \"" + c.nearest + "\"? Methods: add, get, reset")
        << c.typed;
  }
  // A tie goes to the first in the file.
  EXPECT_EQ(unknownMethodHint("kv", "zet", withMethods({"set", "get"})),
            "kv has no method \"zet\"; did you mean \"set\"? Methods: set, get");
  // What was typed reaches the terminal escaped.
  EXPECT_EQ(unknownMethodHint("kv", "ge\x1b", withMethods({"get"})),
            "kv has no method \"ge\\x1b\"; did you mean \"get\"? Methods: get");
  // An interface with no methods gives an empty hint: there is nothing to suggest.
  EXPECT_EQ(unknownMethodHint("empty", "add", withMethods({})), "");
}

TEST(MethodHint, ListsAtMostSoManyMethods) {
  quenda::idl::InterfaceDefinition many;
  std::string listed;
  // Three methods beyond kHintedMethods, so the list is cut short. "method" is one slip from every
  // single-digit name, and the tie goes to method0; the three left off are counted in " and 3
  // more".
  for (size_t i = 0; i < kHintedMethods + 3; ++i) {
    const std::string name = "method" + std::to_string(i);
    many.methods.push_back(method(static_cast<uint32_t>(i + 1), name));
    if (i < kHintedMethods)
      listed += (i == 0 ? "" : ", ") + name;
  }
  EXPECT_EQ(unknownMethodHint("many", "method", many),
            "many has no method \"method\"; did you mean \"method0\"? Methods: " + listed +
                " and 3 more");
}

}  // namespace
}  // namespace mardle
