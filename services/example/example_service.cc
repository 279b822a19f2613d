// The smallest complete service: "example" answers code 1 with the text it was sent and the
// user id of whoever called. Copied into the README; keep the two alike. CMakeLists.txt beside
// it builds it as a project of its own against an installed SDK.
#include <cstdio>

#include "quenda/serve.h"

int main() {
  auto registry = quenda::defaultServiceManager();
  if (registry == nullptr) {
    std::fprintf(stderr, "example: no registry: %s\n",
                 quenda::defaultServiceManagerProblem().c_str());
    return 1;
  }
  auto service = quenda::makeServiceObject(
      "example.IWhoAmI", {{1, [](const quenda::Parcel& data, quenda::Parcel* reply) {
                             quenda::String16 text;
                             if (auto status = data.readString16(&text); status != quenda::kOk)
                               return status;
                             reply->writeString16(text);
                             reply->writeInt32(static_cast<int32_t>(quenda::callingIdentity().uid));
                             return quenda::kOk;
                           }}});
  quenda::NameHolder holder;
  if (auto status = registry->addService(quenda::String16("example"), service, &holder);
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
