// Writing the intent record, each field in the encoding of its type in an interface
// definition (quenda/interface_values.h), then the sealed record's end marker.
#include "quenda/intent_record.h"

#include "quenda/interface_values.h"

namespace quenda {

void writeIntentRecord(const IntentRecord& record, Parcel* parcel) {
  using interface_support::writeValue;
  writeValue(*parcel, record.action);
  writeValue(*parcel, record.data);
  writeValue(*parcel, record.type);
  writeValue(*parcel, record.launch_flags);
  writeValue(*parcel, record.component);
  writeValue(*parcel, record.categories);
  parcel->writeInt32(-1);
}

}  // namespace quenda
