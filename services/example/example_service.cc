// The smallest complete service: "example" answers echo with the text and the caller's uid.
// Copied into the README; keep the two alike. CMakeLists.txt beside it builds it alone.
#include <cstdio>

#include "example.h"  // made from example.qi by quenda-idl
#include "quenda/serve.h"

struct WhoAmI : example::WhoAmIServer {
  quenda::status_t echo(const quenda::String16& text, quenda::String16* said,
                        int32_t* uid) override {
    *said = text, *uid = static_cast<int32_t>(quenda::callingIdentity().uid);
    return quenda::kOk;
  }
};

int main() {
  auto registry = quenda::defaultServiceManager();
  if (registry == nullptr) {
    std::fprintf(stderr, "example: no registry: %s\n",
                 quenda::defaultServiceManagerProblem().c_str());
    return 1;
  }
  quenda::NameHolder holder;
  if (auto status =
          registry->addService(quenda::String16("example"), quenda::sp<WhoAmI>::make(), &holder);
      status != quenda::kOk) {
    if (status == quenda::kNameTaken)
      std::fprintf(stderr, "example: name example is taken by pid %d (uid %u)\n",
                   static_cast<int>(holder.pid), static_cast<unsigned>(holder.uid));
    else
      std::fprintf(stderr, "example: cannot register example: %s\n",
                   quenda::statusToString(status));
    return 1;
  }
  return quenda::serveUntilSignalled();
}
