// The list command. The registry keeps each name's descriptor, so the listing is printed
// from its pages alone, one round trip per page, each page's lines made as it comes in, and
// no service is asked anything: a service that is gone or stalls cannot stop or hold it.
// Against an older registry, which keeps no descriptors, it asks each name's object in turn:
// one lookup and one descriptor query per name. The lookup comes before any of its line is
// written; the descriptor query comes after the line's start has been handed to aout, so
// nothing of a line is reordered or held back by it.
#include "commands/list_command.h"

#include <array>
#include <charconv>
#include <string>
#include <vector>

#include "commands/descriptor_query.h"
#include "commands/display_text.h"
#include "commands/failure_text.h"
#include "commands/json_output.h"
#include "commands/listing_reader.h"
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

void runListAskingObjects(CommandContext& context, quenda::IServiceManager& registry);

// Whether the registry's pages were read to their end. When not, the listing is finished
// here: a registry too old to send pages is listed by asking each object, and a failure of
// the registry is reported.
bool readToTheEnd(CommandContext& context, quenda::IServiceManager& registry,
                  quenda::status_t status) {
  if (status == quenda::kUnknownTransaction) {
    runListAskingObjects(context, registry);
    return false;
  }
  if (status != quenda::kOk) {
    reportFailure(context, kExitNoRegistry, registryFailureMessage(status));
    return false;
  }
  return true;
}

// The same document from the registry's listing, written entry by entry as the pages come: a
// descriptor the registry has none for is null, with the failure of the registry's own query
// of the object. Nothing is printed unless the listing was read to its end.
void runListingAsJson(CommandContext& context, quenda::IServiceManager& registry) {
  JsonWriter json;
  json.beginObject();
  json.key("services");
  json.beginArray();
  const quenda::status_t status = readListing(registry, [&](const ListedEntry& entry) {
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
  });
  if (!readToTheEnd(context, registry, status))
    return;
  json.endArray();
  json.endObject();
  printJsonDocument(json);
}

// The listing's lines, put together as the pages come and printed once the count is known:
// in blocks of a fixed size rather than one growing string, so that no block is ever copied
// to a larger one, and one stream call per block rather than per piece of a line.
class ListingLines {
 public:
  void add(const ListedEntry& entry) {
    if (blocks_.empty() || blocks_.back().size() >= kBlockBytes) {
      blocks_.emplace_back();
      blocks_.back().reserve(kBlockBytes + kLineSlack);
    }
    std::string& block = blocks_.back();
    std::array<char, 16> digits;
    const auto end = std::to_chars(digits.begin(), digits.end(), count_);
    block.append(digits.data(), end.ptr);
    block += '\t';
    appendForDisplay(&block, entry.name.view());
    block += ": [";
    appendForDisplay(&block, entry.descriptor.view());
    block += "]\n";
    ++count_;
  }

  void print() const {
    aout << "Found " << count_ << " services:\n";
    for (const std::string& block : blocks_)
      aout.print(block.data(), block.size());
  }

 private:
  static constexpr size_t kBlockBytes = 64 * 1024;
  // About one line of plain names: a longer one makes its block grow once.
  static constexpr size_t kLineSlack = 1024;

  std::vector<std::string> blocks_;
  unsigned int count_ = 0;
};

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
  if (context.json) {
    runListingAsJson(context, registry);
    return;
  }
  ListingLines lines;
  const quenda::status_t status =
      readListing(registry, [&lines](const ListedEntry& entry) { lines.add(entry); });
  if (readToTheEnd(context, registry, status))
    lines.print();
}

}  // namespace mardle
