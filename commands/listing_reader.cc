// The listing's pages as the registry sends them (quenda/service_manager.h):
// i32 count, count times (s16 name, i32 status, s16 descriptor), i32 more; the next page is
// asked for after the last name received.
#include "commands/listing_reader.h"

#include <cstdint>
#include <optional>

#include "quenda/ibinder.h"
#include "quenda/parcel.h"

namespace mardle {
namespace {

// One page's entries after the count; *last is the last name read (the next page's start).
quenda::status_t readPageEntries(const quenda::Parcel& reply, int32_t count,
                                 std::optional<quenda::String16>* last,
                                 const ListedEntryVisitor& visit) {
  quenda::String16 name;
  quenda::String16 descriptor;
  const quenda::String16 none;
  for (int32_t i = 0; i < count; ++i) {
    int32_t descriptor_status = 0;
    if (const quenda::status_t status = reply.readString16(&name); status != quenda::kOk)
      return status;
    if (const quenda::status_t status = reply.readInt32(&descriptor_status); status != quenda::kOk)
      return status;
    if (const quenda::status_t status = reply.readString16(&descriptor); status != quenda::kOk)
      return status;
    // Names come in order, and a status is a failure or kOk: anything else is a confused
    // registry, which must not keep us looping or pass a positive number off as a failure.
    if (descriptor_status > 0 || (last->has_value() && !(**last < name)))
      return quenda::kBadParcel;
    *last = name;
    const bool described = descriptor_status == quenda::kOk;
    visit({name, descriptor_status, described ? descriptor : none});
  }
  return quenda::kOk;
}

quenda::status_t readPages(quenda::IBinder& registry, const ListedEntryVisitor& visit) {
  const quenda::String16 token(quenda::kServiceManagerDescriptor);
  std::optional<quenda::String16> last;
  while (true) {
    quenda::Parcel request;
    request.writeInterfaceToken(token);
    if (last.has_value())
      request.writeString16(*last);
    quenda::Parcel reply;
    if (const quenda::status_t status =
            registry.sendTransaction(quenda::kListServicesTransaction, request, &reply, 0);
        status != quenda::kOk)
      return status;
    int32_t count = 0;
    if (const quenda::status_t status = reply.readInt32(&count); status != quenda::kOk)
      return status;
    if (count < 0)
      return quenda::kBadParcel;
    if (const quenda::status_t status = readPageEntries(reply, count, &last, visit);
        status != quenda::kOk)
      return status;
    int32_t more = 0;
    if (const quenda::status_t status = reply.readInt32(&more); status != quenda::kOk)
      return status;
    if (more == 0 || count == 0)
      return quenda::kOk;
  }
}

}  // namespace

quenda::status_t readListing(quenda::IServiceManager& registry, const ListedEntryVisitor& visit) {
  if (const quenda::sp<quenda::IBinder> object = registry.asBinder(); object != nullptr)
    return readPages(*object, visit);
  quenda::Vector<quenda::ServiceListing> listing;
  if (const quenda::status_t status = registry.fetchServiceListing(&listing); status != quenda::kOk)
    return status;
  for (const quenda::ServiceListing& entry : listing)
    visit({entry.name, entry.descriptor_status, entry.descriptor});
  return quenda::kOk;
}

}  // namespace mardle
