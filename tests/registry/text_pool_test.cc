// TextPool: one copy of each text while it is held, none kept once nobody holds it.
#include "registry/text_pool.h"

#include "quenda/string16.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quenda {
namespace {

TEST(TextPool, EqualTextsShareOneCopyAndTheEmptyTextNeedsNone) {
  TextPool<String16> pool;
  const TextPool<String16>::Text echo = pool.intern(String16("quenda.demo.IEcho"));
  const TextPool<String16>::Text again = pool.intern(String16("quenda.demo.IEcho"));
  const TextPool<String16>::Text other = pool.intern(String16("quenda.demo.ICounter"));
  EXPECT_EQ(echo.get(), again.get());
  EXPECT_NE(echo.get(), other.get());
  EXPECT_EQ(textOf(echo), String16("quenda.demo.IEcho"));
  EXPECT_EQ(textOf(other), String16("quenda.demo.ICounter"));
  EXPECT_EQ(pool.intern(String16()), nullptr);
  EXPECT_EQ(textOf(TextPool<String16>::Text()), String16());
}

// Registrants that come and go with ever new texts must not make the pool grow: it holds
// about twice the texts in use, and a text still held survives every sweep.
TEST(TextPool, TextsNobodyHoldsAreForgotten) {
  TextPool<String16> pool;
  const TextPool<String16>::Text kept = pool.intern(String16("kept"));
  std::vector<TextPool<String16>::Text> held;
  for (int i = 0; i < 10'000; ++i) {
    const TextPool<String16>::Text passing =
        pool.intern(String16(("passing." + std::to_string(i)).c_str()));
    if (i % 1000 == 0)
      held.push_back(passing);  // a few stay held
    EXPECT_LE(pool.size(), 2 * (held.size() + 1) + 32) << i;
  }
  EXPECT_EQ(pool.intern(String16("kept")).get(), kept.get());
  for (const TextPool<String16>::Text& text : held)
    EXPECT_EQ(pool.intern(textOf(text)).get(), text.get());
}

}  // namespace
}  // namespace quenda
