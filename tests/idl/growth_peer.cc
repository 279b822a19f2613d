// One peer of the growth test, built twice: against growth_v1.qi (quenda_growth_v1) and
// against growth_v2.qi (quenda_growth_v2, with GROWTH_NEWER), so that each age of the
// interface runs its own generated code in its own process.
//   quenda_growth_vN serve NAME   registers NAME, prints "ready", serves until SIGTERM
//   quenda_growth_vN call NAME    calls every method this age knows, one line per call
// The newer service adds 100 to an entry's weight for each tag it was sent, and a tag "seen"
// to each entry it answers, so a line shows what each side read of the other's records.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "quenda/serve.h"
#include "quenda/string8.h"
#include GROWTH_HEADER

namespace {

using quenda::String16;
using quenda::test::Entry;

class GrowthService : public quenda::test::GrowthServer {
  quenda::status_t store(const std::vector<Entry>& entries, std::vector<Entry>* same) override {
    *same = entries;
#ifdef GROWTH_NEWER
    for (Entry& entry : *same) {
      entry.weight += static_cast<int32_t>(100 * entry.tags.size());
      entry.tags.push_back(String16("seen"));
    }
#endif
    return quenda::kOk;
  }
#ifdef GROWTH_NEWER
  quenda::status_t tally(const std::vector<Entry>& entries, int32_t* count) override {
    *count = static_cast<int32_t>(entries.size());
    return quenda::kOk;
  }
#endif
};

std::string text(const String16& value) {
  return std::string(quenda::printableFromUtf16(value.view()).view());
}

// "store" and each entry answered as KEY=WEIGHT, with its tags in brackets for the newer age.
std::string storeLine(const std::vector<Entry>& entries) {
  std::string line = "store";
  for (const Entry& entry : entries) {
    line += " " + text(entry.key) + "=" + std::to_string(entry.weight);
#ifdef GROWTH_NEWER
    line += " [";
    for (size_t i = 0; i < entry.tags.size(); ++i)
      line += (i == 0 ? "" : " ") + text(entry.tags[i]);
    line += "]";
#endif
  }
  return line;
}

int call(const quenda::sp<quenda::IServiceManager>& registry, const char* name) {
  const quenda::sp<quenda::IBinder> service = registry->findService(String16(name));
  if (service == nullptr) {
    std::fprintf(stderr, "growth peer: %s is not registered\n", name);
    return 1;
  }
  const quenda::test::GrowthProxy proxy(service);
#ifdef GROWTH_NEWER
  const std::vector<Entry> sent = {{String16("k"), 3, {String16("t")}}, {String16("j"), 4, {}}};
#else
  const std::vector<Entry> sent = {{String16("k"), 3}, {String16("j"), 4}};
#endif
  std::vector<Entry> same;
  if (const quenda::status_t status = proxy.store(sent, &same); status != quenda::kOk) {
    std::printf("store status %d\n", static_cast<int>(status));
    return 1;
  }
  std::printf("%s\n", storeLine(same).c_str());
#ifdef GROWTH_NEWER
  int32_t count = 0;
  if (const quenda::status_t status = proxy.tally(sent, &count); status != quenda::kOk)
    std::printf("tally status %d\n", static_cast<int>(status));
  else
    std::printf("tally %d\n", static_cast<int>(count));
#endif
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view verb = argc == 3 ? argv[1] : "";
  if (verb != "serve" && verb != "call") {
    std::fputs("usage: quenda_growth_vN serve|call NAME\n", stderr);
    return 2;
  }
  const quenda::sp<quenda::IServiceManager> registry = quenda::defaultServiceManager();
  if (registry == nullptr)
    return 1;
  if (verb == "call")
    return call(registry, argv[2]);
  if (registry->addService(String16(argv[2]), quenda::sp<GrowthService>::make()) != quenda::kOk)
    return 1;
  return quenda::serveUntilSignalled([] {
    std::printf("ready\n");
    std::fflush(stdout);
  });
}
