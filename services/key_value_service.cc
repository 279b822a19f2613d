// The key-value service's handlers over one table shared through a shared_ptr.
#include "services/key_value_service.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "quenda/quoted_text.h"
#include "quenda/string8.h"
#include "services/served_calls.h"

namespace quenda::demo {
namespace {

struct Table {
  std::mutex mutex;
  std::map<String16, String16> entries;  // guarded by mutex
};

[[nodiscard]] status_t readText(const Parcel& data, String16* text) {
  String16 read;
  if (const status_t status = data.readString16(&read); status != kOk)
    return status;
  if (read.size() > kMaxKeyValueText)
    return kBadValue;
  *text = std::move(read);
  return kOk;
}

// Keys and values come from any client, so they are shown quoted and escaped: a dump read
// on a terminal shows no control character raw.
std::string quoted(const String16& text) {
  return quotedPrintable(text.view());
}

// The dump's text: every entry, or with keys, those keys' entries. Made under the lock and
// written after it, so a slow reader of the dump never holds up the store.
std::string dumpText(Table& table, const std::vector<String16>& keys) {
  std::string text;
  std::lock_guard lock(table.mutex);
  if (keys.empty()) {
    text += "entries: " + std::to_string(table.entries.size()) + "\n";
    for (const auto& [key, value] : table.entries)
      text += quoted(key) + " = " + quoted(value) + "\n";
    return text;
  }
  for (const String16& key : keys) {
    const auto found = table.entries.find(key);
    text += quoted(key) +
            (found == table.entries.end() ? " is absent" : " = " + quoted(found->second)) + "\n";
  }
  return text;
}

}  // namespace

sp<ServiceObject> makeKeyValueService() {
  auto table = std::make_shared<Table>();
  auto calls = std::make_shared<ServedCalls>();
  return sp<ServiceObject>::make(
      String16(kKeyValueDescriptor),
      std::initializer_list<std::pair<const uint32_t, TransactionHandler>>{
          {kKeyValuePut,
           countedIn(calls,
                     [table](const Parcel& data, Parcel* reply) {
                       String16 key;
                       String16 value;
                       if (const status_t status = readText(data, &key); status != kOk)
                         return status;
                       if (const status_t status = readText(data, &value); status != kOk)
                         return status;
                       std::lock_guard lock(table->mutex);
                       auto found = table->entries.find(key);
                       if (found != table->entries.end()) {
                         found->second = std::move(value);
                         reply->writeInt32(1);
                         return kOk;
                       }
                       if (table->entries.size() >= kMaxKeyValueEntries)
                         return kNoMemory;
                       table->entries.emplace(std::move(key), std::move(value));
                       reply->writeInt32(0);
                       return kOk;
                     })},
          {kKeyValueGet, countedIn(calls,
                                   [table](const Parcel& data, Parcel* reply) {
                                     String16 key;
                                     if (const status_t status = readText(data, &key);
                                         status != kOk)
                                       return status;
                                     std::lock_guard lock(table->mutex);
                                     auto found = table->entries.find(key);
                                     if (found == table->entries.end())
                                       reply->writeInt32(-1);
                                     else
                                       reply->writeString16(found->second);
                                     return kOk;
                                   })},
          {kKeyValueRemove, countedIn(calls,
                                      [table](const Parcel& data, Parcel* reply) {
                                        String16 key;
                                        if (const status_t status = readText(data, &key);
                                            status != kOk)
                                          return status;
                                        std::lock_guard lock(table->mutex);
                                        reply->writeInt32(table->entries.erase(key) == 1 ? 1 : 0);
                                        return kOk;
                                      })},
          {kKeyValueList, countedIn(calls,
                                    [table](const Parcel&, Parcel* reply) {
                                      std::lock_guard lock(table->mutex);
                                      reply->writeInt32(
                                          static_cast<int32_t>(table->entries.size()));
                                      for (const auto& [key, value] : table->entries)
                                        reply->writeString16(key);
                                      return kOk;
                                    })},
      },
      [table, calls](DumpOutput& out, const std::vector<String16>& keys) {
        out.write(dumpText(*table, keys));
        out.write(calls->line());
        return kOk;
      });
}

}  // namespace quenda::demo
