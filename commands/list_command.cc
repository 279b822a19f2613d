// The list command. The registry keeps each name's descriptor, so the listing is printed
// from its pages alone, one round trip per page, and no service is asked anything: a service
// that is gone or stalls cannot stop or hold it. Against an older registry, which keeps no
// descriptors, it asks each name's object in turn: one lookup and one descriptor query per
// name. The lookup comes before any of its line is written; the descriptor query comes after
// the line's start has been handed to aout, so nothing of a line is reordered or held back by
// it.
#include "commands/list_command.h"

#include <array>
#include <charconv>
#include <string>

#include "commands/descriptor_query.h"
#include "commands/display_text.h"
#include "commands/failure_text.h"
#include "commands/json_output.h"
#include "quenda/text_output.h"

namespace mardle {

using quenda::aout;

namespace {

// The JSON document is written only once it is whole: a registry that fails half-way leaves
// standard output empty rather than holding half a document.
void runObjectsListAsJson(CommandContext& context, quenda::IServiceManager& registry,
                          const quenda::Vector<quenda::String16>& names) {
  JsonWriter json;
  json.beginObject();
  json.key("services");
  json.beginArray();
  for (const quenda::String16& name : names) {
    quenda::sp<quenda::IBinder> object;
    if (const quenda::status_t status = registry.lookupService(name, &object);
        status != quenda::kOk) {
      reportFailure(context, kExitNoRegistry, registryFailureMessage(status));
      return;
    }
    json.beginObject();
    json.key("name");
    json.string16(name.view());
    json.key("descriptor");
    quenda::String16 descriptor;
    const quenda::status_t status = quenda::queryDescriptor(object, &descriptor);
    if (object && status == quenda::kOk)
      json.string16(descriptor.view());
    else
      json.null();
    if (status != quenda::kOk) {
      json.key("failure");
      json.string(failureText(status));
    }
    json.endObject();
  }
  json.endArray();
  json.endObject();
  printJsonDocument(json);
}

// The same document from the registry's listing: a descriptor the registry has none for is
// null, with the failure of the registry's own query of the object.
void runListingAsJson(const quenda::Vector<quenda::ServiceListing>& listing) {
  JsonWriter json;
  json.beginObject();
  json.key("services");
  json.beginArray();
  for (const quenda::ServiceListing& entry : listing) {
    json.beginObject();
    json.key("name");
    json.string16(entry.name.view());
    json.key("descriptor");
    if (entry.descriptor_status == quenda::kOk) {
      json.string16(entry.descriptor.view());
    } else {
      json.null();
      json.key("failure");
      json.string(failureText(entry.descriptor_status));
    }
    json.endObject();
  }
  json.endArray();
  json.endObject();
  printJsonDocument(json);
}

void runListAskingObjects(CommandContext& context, quenda::IServiceManager& registry) {
  quenda::Vector<quenda::String16> names;
  if (const quenda::status_t status = registry.fetchServiceNames(&names); status != quenda::kOk) {
    reportFailure(context, kExitNoRegistry, registryFailureMessage(status));
    return;
  }
  if (context.json) {
    runObjectsListAsJson(context, registry, names);
    return;
  }
  aout << "Found " << static_cast<unsigned int>(names.size()) << " services:\n";
  for (size_t index = 0; index < names.size(); ++index) {
    const quenda::String16 name = names[index];
    quenda::sp<quenda::IBinder> object;
    if (const quenda::status_t status = registry.lookupService(name, &object);
        status != quenda::kOk) {
      reportFailure(context, kExitNoRegistry, registryFailureMessage(status));
      return;
    }
    aout << static_cast<unsigned int>(index) << "\t" << narrowForDisplay(name) << ": [";
    aout << narrowForDisplay(descriptorOrEmpty(object)) << "]\n";
  }
}

}  // namespace

void runListCommand(CommandContext& context, quenda::IServiceManager& registry) {
  quenda::Vector<quenda::ServiceListing> listing;
  const quenda::status_t status = registry.fetchServiceListing(&listing);
  if (status == quenda::kUnknownTransaction) {
    runListAskingObjects(context, registry);
    return;
  }
  if (status != quenda::kOk) {
    reportFailure(context, kExitNoRegistry, registryFailureMessage(status));
    return;
  }
  if (context.json) {
    runListingAsJson(listing);
    return;
  }
  aout << "Found " << static_cast<unsigned int>(listing.size()) << " services:\n";
  // Lines are put together here and handed to aout a batch at a time: one stream call per
  // piece of each line cost more than the rest of the listing.
  constexpr size_t kBatchBytes = 64 * 1024;
  std::string batch;
  batch.reserve(kBatchBytes + 1024);
  for (size_t index = 0; index < listing.size(); ++index) {
    std::array<char, 16> digits;
    const auto end = std::to_chars(digits.begin(), digits.end(), static_cast<unsigned int>(index));
    batch.append(digits.data(), end.ptr);
    batch += '\t';
    batch += narrowForDisplay(listing[index].name).view();
    batch += ": [";
    batch += narrowForDisplay(listing[index].descriptor).view();
    batch += "]\n";
    if (batch.size() >= kBatchBytes) {
      aout.print(batch.data(), batch.size());
      batch.clear();
    }
  }
  if (!batch.empty())
    aout.print(batch.data(), batch.size());
}

}  // namespace mardle
