// The key-value service, on the base generated from store.qi: one table under a mutex.
#include "services/key_value_service.h"

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "quenda/quoted_text.h"
#include "quenda/string8.h"
#include "services/served_calls.h"
#include "store.h"

namespace quenda::demo {
namespace {

static_assert(std::string_view(KeyValueStoreInterface::kDescriptor) == kKeyValueDescriptor);
static_assert(KeyValueStoreInterface::kPut == kKeyValuePut &&
              KeyValueStoreInterface::kGet == kKeyValueGet &&
              KeyValueStoreInterface::kRemove == kKeyValueRemove &&
              KeyValueStoreInterface::kList == kKeyValueList &&
              KeyValueStoreInterface::kKeys == kKeyValueKeys &&
              KeyValueStoreInterface::kPutMany == kKeyValuePutMany &&
              KeyValueStoreInterface::kFind == kKeyValueFind);

bool fits(const String16& text) {
  return text.size() <= kMaxKeyValueText;
}

// Keys and values come from any client, so they are shown quoted and escaped: a dump read
// on a terminal shows no control character raw.
std::string quoted(const String16& text) {
  return quotedPrintable(text.view());
}

class KeyValueObject : public KeyValueStoreServer {
 protected:
  status_t put(const String16& key, const String16& value, int32_t* replaced) override {
    calls_.count();
    if (!fits(key) || !fits(value))
      return kBadValue;
    std::lock_guard lock(mutex_);
    auto found = entries_.find(key);
    if (found != entries_.end()) {
      found->second = value;
      *replaced = 1;
      return kOk;
    }
    if (entries_.size() >= kMaxKeyValueEntries)
      return kNoMemory;
    entries_.emplace(key, value);
    *replaced = 0;
    return kOk;
  }
  status_t get(const String16& key, std::optional<String16>* value) override {
    calls_.count();
    return lookUp(key, value);
  }
  status_t find(const String16& key, std::optional<String16>* value) override {
    calls_.count();
    return lookUp(key, value);
  }
  status_t remove(const String16& key, int32_t* removed) override {
    calls_.count();
    if (!fits(key))
      return kBadValue;
    std::lock_guard lock(mutex_);
    *removed = entries_.erase(key) == 1 ? 1 : 0;
    return kOk;
  }
  status_t list(std::vector<String16>* names) override {
    calls_.count();
    return allKeys(names);
  }
  status_t keys(std::vector<String16>* names) override {
    calls_.count();
    return allKeys(names);
  }
  // All or nothing: every text is checked and the keys counted before the table changes.
  status_t putMany(const std::vector<Entry>& entries) override {
    calls_.count();
    for (const Entry& entry : entries)
      if (!fits(entry.key) || !fits(entry.value))
        return kBadValue;
    std::lock_guard lock(mutex_);
    size_t added = 0;
    std::set<String16> seen;
    for (const Entry& entry : entries)
      if (!entries_.contains(entry.key) && seen.insert(entry.key).second)
        ++added;
    if (entries_.size() + added > kMaxKeyValueEntries)
      return kNoMemory;
    for (const Entry& entry : entries)
      entries_.insert_or_assign(entry.key, entry.value);
    return kOk;
  }

  status_t onDump(DumpOutput& out, const std::vector<String16>& keys) override {
    out.write(dumpText(keys));
    out.write(calls_.line());
    return kOk;
  }

 private:
  status_t lookUp(const String16& key, std::optional<String16>* value) {
    if (!fits(key))
      return kBadValue;
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(key);
    if (found != entries_.end())
      *value = found->second;
    return kOk;
  }
  status_t allKeys(std::vector<String16>* names) {
    std::lock_guard lock(mutex_);
    names->reserve(entries_.size());
    for (const auto& [key, value] : entries_)
      names->push_back(key);
    return kOk;
  }

  // The dump's text: every entry, or with keys, those keys' entries. Made under the lock and
  // written after it, so a slow reader of the dump never holds up the store.
  std::string dumpText(const std::vector<String16>& keys) {
    std::string text;
    std::lock_guard lock(mutex_);
    if (keys.empty()) {
      text += "entries: " + std::to_string(entries_.size()) + "\n";
      for (const auto& [key, value] : entries_)
        text += quoted(key) + " = " + quoted(value) + "\n";
      return text;
    }
    for (const String16& key : keys) {
      const auto found = entries_.find(key);
      text += quoted(key) +
              (found == entries_.end() ? " is absent" : " = " + quoted(found->second)) + "\n";
    }
    return text;
  }

  std::mutex mutex_;
  std::map<String16, String16> entries_;  // guarded by mutex_
  ServedCalls calls_;
};

}  // namespace

sp<LocalObject> makeKeyValueService() {
  return sp<KeyValueObject>::make();
}

}  // namespace quenda::demo
