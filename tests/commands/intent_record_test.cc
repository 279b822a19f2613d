// The intent record that `mardle call ... intent` writes is, byte for byte, the value of a
// sealed record in an interface definition: the check of values accepts what the writer
// writes, with fields absent and present.
#include <gtest/gtest.h>

#include <string>

#include "commands/intent_record.h"
#include "idl/definition_parser.h"
#include "idl/value_check.h"

namespace mardle {
namespace {

constexpr char kIntentDefinition[] =
    "interface a.IIntents\n"
    "sealed record Intent { s16? action, s16? data, s16? type, i32 launchFlags, s16? component, "
    "list<s16> categories }\n"
    "1 send(Intent intent)\n";

TEST(IntentRecord, IsTheSealedRecordOfItsDefinition) {
  quenda::idl::InterfaceDefinition definition;
  std::string error;
  ASSERT_TRUE(quenda::idl::parseDefinition(kIntentDefinition, "intent.qi", &definition, &error))
      << error;
  IntentFields full;
  full.action = quenda::String16("view");
  full.type = quenda::String16("");
  full.launch_flags = -1;
  full.component = quenda::String16("a/b");
  full.categories = {quenda::String16("x"), quenda::String16("y")};
  for (const IntentFields& fields : {IntentFields{}, full}) {
    quenda::Parcel parcel;
    writeIntentRecord(fields, &parcel);
    std::vector<quenda::ParcelValue> values;
    ASSERT_EQ(quenda::walkParcel(parcel, &values), quenda::kOk);
    EXPECT_EQ(quenda::idl::checkFields(definition, definition.methods[0].parameters, values, 0),
              quenda::kOk);
    // One entry less is no longer a whole intent.
    values.pop_back();
    EXPECT_EQ(quenda::idl::checkFields(definition, definition.methods[0].parameters, values, 0),
              quenda::kBadValue);
  }
}

}  // namespace
}  // namespace mardle
