// The hint after a call whose CODE names no method: the edit distance it ranks by, and the
// line for definitions near and far from what was typed.
#include <gtest/gtest.h>

#include <string>

#include "commands/method_hint.h"

namespace mardle {
namespace {

quenda::idl::Method method(uint32_t code, std::string name) {
  quenda::idl::Method made;
  made.code = code;
  made.name = std::move(name);
  return made;
}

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
        Case{"ADD", "add", 3}, Case{"abc", "cba", 2}}) {
    EXPECT_EQ(editDistance(c.a, c.b), c.distance) << c.a << " " << c.b;
    EXPECT_EQ(editDistance(c.b, c.a), c.distance) << c.b << " " << c.a;
  }
}

TEST(MethodHint, NamesTheNearestMethodWhenItIsNearEnough) {
  const quenda::idl::InterfaceDefinition counter = withMethods({"add", "get", "reset"});
  struct Case {
    const char* typed;
    std::string hint;
  };
  const std::string methods = "Methods: add, get, reset";
  for (const Case& c : {
           Case{"ad", "demo.counter has no method \"ad\"; did you mean \"add\"? " + methods},
           Case{"gte", "demo.counter has no method \"gte\"; did you mean \"get\"? " + methods},
           Case{"resett",
                "demo.counter has no method \"resett\"; did you mean \"reset\"? " + methods},
           Case{"xyz", "demo.counter has no method \"xyz\". " + methods},
           Case{"ADD", "demo.counter has no method \"ADD\". " + methods},
           Case{"a\x1b[2J", "demo.counter has no method \"a\\x1b[2J\". " + methods},
       })
    EXPECT_EQ(unknownMethodHint("demo.counter", c.typed, counter), c.hint) << c.typed;
  // A tie goes to the first in the file.
  EXPECT_EQ(unknownMethodHint("kv", "zet", withMethods({"set", "get"})),
            "kv has no method \"zet\"; did you mean \"set\"? Methods: set, get");
}

TEST(MethodHint, ListsAtMostSoManyMethods) {
  EXPECT_EQ(unknownMethodHint("empty", "add", withMethods({})),
            "empty has no method \"add\"; its definition has none");
  quenda::idl::InterfaceDefinition many;
  std::string listed;
  for (size_t i = 0; i < kHintedMethods + 3; ++i) {
    const std::string name = "method" + std::to_string(i);
    many.methods.push_back(method(static_cast<uint32_t>(i + 1), name));
    if (i < kHintedMethods)
      listed += (i == 0 ? "" : ", ") + name;
  }
  EXPECT_EQ(unknownMethodHint("many", "zzz", many),
            "many has no method \"zzz\". Methods: " + listed + " and 3 more");
}

}  // namespace
}  // namespace mardle
