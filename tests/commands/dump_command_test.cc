// The dump command against in-process objects: the service's text on standard output, the
// arguments it receives, and the one error line of each way a dump fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quenda/local_object.h"
#include "quenda/string8.h"
#include "tests/support/registry_fixture.h"

namespace quenda::test_support {
namespace {

class DumpCommandTest : public RegistryFixture {
 protected:
  void SetUp() override {
    RegistryFixture::SetUp();
    addObject("plain", "demo.IPlain");
    addDumping("stateful", [](DumpOutput& out, const std::vector<String16>& args) {
      out.write("args:");
      for (const String16& arg : args)
        out.write(" " + std::string(printableFromUtf16(arg.view()).view()));
      out.write("\n");
      return kOk;
    });
    addDumping("refusing",
               [](DumpOutput&, const std::vector<String16>&) { return kPermissionDenied; });
  }

  void addDumping(const char* name, DumpHandler dump) {
    const auto object = sp<ServiceObject>::make(
        String16("demo.IDumping"),
        std::initializer_list<std::pair<const uint32_t, TransactionHandler>>{}, std::move(dump));
    ASSERT_EQ(registry_->addService(String16(name), object), kOk);
  }
};

TEST_F(DumpCommandTest, EachOutcomeInOneLine) {
  const struct {
    std::vector<std::string> args;
    ProcessResult result;
  } cases[] = {
      {{"dump"}, {kUsage, "mardle: No service specified for dump\n", 10}},
      {{"dump", "missing"}, {"", "mardle: Service missing does not exist\n", 10}},
      {{"dump", "plain"}, {"", "mardle: Service plain has no dump handler\n", 10}},
      {{"dump", "refusing"}, {"", "mardle: Dump of refusing failed: permission denied\n", 10}},
      {{"dump", "stateful"}, {"args:\n", "", 0}},
      // Arguments travel as they are, keywords of call included.
      {{"dump", "stateful", "i32", "caf\xc3\xa9", "--json"},
       {"args: i32 caf\xc3\xa9 --json\n", "", 0}},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.args.back());
    EXPECT_EQ(run(entry.args), entry.result);
  }
}

}  // namespace
}  // namespace quenda::test_support
