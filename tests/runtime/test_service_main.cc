// The helper program of the runtime's tests; each mode is one kind of process:
//   service NAME...  registers each NAME: a test.IEcho object whose codes are listed below
//   client NAME    finds NAME, asks its descriptor, prints it and how many threads it has
// It prints "ready" once it serves, and ends on SIGTERM.
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/wire_format.h"
#include "quenda/object_directory.h"
#include "quenda/serve.h"
#include "quenda/string8.h"
#include "runtime/calling/socket_transport.h"
#include "tests/runtime/test_service_codes.h"

namespace quenda::test_support {
namespace {

// Flushes each line because under TestProcess stdout is a pipe, where stdio buffers fully and
// waitForLine would not see "ready", "waiting" or "hanging" while the process keeps running.
void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

// Releases the callers blocked in kWaitForRelease.
class Gate {
 public:
  // False when nobody opened it within the limit (so a broken test cannot hang us).
  bool wait() {
    std::unique_lock lock(mutex_);
    // The predicate covers spurious wakeups and a gate opened before anyone waited; the gate never
    // closes again, so every later kWaitForRelease in this process answers 1 at once.
    return opened_.wait_for(lock, std::chrono::seconds(30), [this] { return open_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// Every object made in one runService shares gate and child, so kRelease through any name releases
// waiters on all names and kGiveChild hands out the same object everywhere; gate is captured by
// reference and must outlive serving.
sp<ServiceObject> makeEchoObject(Gate& gate, sp<IBinder> child) {
  auto copyRest = [](const Parcel& data, Parcel* reply) {
    // The reply is the request's bytes from the current read position to the end.
    reply->setData(data.data().subspan(data.readPosition()));
    return kOk;
  };
  return makeServiceObject(
      kEchoDescriptor,
      {
          {kEcho, copyRest},
          {kWhoIsCalling,
           [](const Parcel&, Parcel* reply) {
             const CallerIdentity caller = callingIdentity();
             reply->writeInt32(static_cast<int32_t>(caller.uid));
             reply->writeInt32(static_cast<int32_t>(caller.pid));
             // Connection 0 is reported as 0, any other connection as 1.
             reply->writeInt32(caller.connection == 0 ? 0 : 1);
             return kOk;
           }},
          {kWaitForRelease,
           [&gate](const Parcel&, Parcel* reply) {
             say("waiting");
             reply->writeInt32(gate.wait() ? 1 : 0);
             return kOk;
           }},
          {kRelease,
           [&gate](const Parcel&, Parcel*) {
             gate.open();
             return kOk;
           }},
          {kNeverAnswer,
           [](const Parcel&, Parcel*) {
             say("hanging");
             // Holds this serving thread for good; the return below is never reached.
             for (;;)
               std::this_thread::sleep_for(std::chrono::hours(1));
             return kOk;
           }},
          {kCallBack,
           [](const Parcel& data, Parcel* reply) {
             sp<IBinder> target;
             if (const status_t status = data.readStrongBinder(&target); status != kOk)
               return status;
             // A null object reads without error but has nothing to call, so it is refused.
             if (target == nullptr)
               return kBadValue;
             Parcel request;
             request.writeInterfaceToken(String16(kCallbackDescriptor));
             Parcel answer;
             if (const status_t status = target->sendTransaction(kEcho, request, &answer, 0);
                 status != kOk)
               return status;
             // The callback's reply bytes are passed back unchanged.
             reply->setData(answer.data());
             return kOk;
           }},
          {kGiveChild,
           [child](const Parcel&, Parcel* reply) {
             reply->writeStrongBinder(child);
             reply->writeStrongBinder(child);
             return kOk;
           }},
          {kAnswerLate,
           [](const Parcel& data, Parcel* reply) {
             const int32_t delay = data.readInt32();
             // The bytes after the delay are then echoed like kEcho.
             std::this_thread::sleep_for(std::chrono::milliseconds(delay));
             reply->setData(data.data().subspan(data.readPosition()));
             return kOk;
           }},
          {kOversizedReply,
           [](const Parcel&, Parcel* reply) {
             // kMaxParcelBytes / 2 UTF-16 units at two bytes each fill the limit with characters
             // alone, so the string's own framing carries the reply past it.
             reply->writeString16(String16(std::u16string(wire::kMaxParcelBytes / 2, u'x')));
             return kOk;
           }},
      });
}

int runService(const std::vector<const char*>& names) {
  auto registry = defaultServiceManager();
  if (registry == nullptr)
    return 1;
  Gate gate;
  // A single object with no codes, shared by every registered name.
  auto child = makeServiceObject(kChildDescriptor, {});
  for (const char* name : names) {
    // Any failed registration returns 1 before serving, so "ready" is never printed and a test
    // waiting for it fails.
    if (registry->addService(String16(name), makeEchoObject(gate, child)) != kOk)
      return 1;
  }
  return serveUntilSignalled([] { say("ready"); });
}

size_t threadCount() {
  // Each entry of /proc/self/task is one thread; names starting with '.' skip "." and "..", and an
  // unopened directory counts 0.
  std::unique_ptr<DIR, int (*)(DIR*)> tasks(::opendir("/proc/self/task"), ::closedir);
  size_t count = 0;
  while (const dirent* entry = tasks != nullptr ? ::readdir(tasks.get()) : nullptr)
    count += entry->d_name[0] != '.' ? 1 : 0;
  return count;
}

int runClient(const char* name) {
  auto registry = defaultServiceManager();
  if (registry == nullptr)
    return 1;
  sp<IBinder> object = registry->findService(String16(name));
  if (object == nullptr)
    return 1;
  Parcel data;
  Parcel reply;
  // An empty request; the reply's first entry is read as the descriptor string.
  if (object->sendTransaction(kInterfaceQueryTransaction, data, &reply, 0) != kOk)
    return 1;
  std::printf("descriptor %s\nthreads %zu\n",
              printableFromUtf16(reply.readString16().view()).c_str(), threadCount());
  return 0;
}

}  // namespace
}  // namespace quenda::test_support

int main(int argc, char** argv) {
  using namespace quenda::test_support;
  // "service" needs at least one name and "client" exactly one; anything else prints the usage and
  // exits with 2.
  if (argc >= 3 && std::strcmp(argv[1], "service") == 0)
    return runService(std::vector<const char*>(argv + 2, argv + argc));
  if (argc == 3 && std::strcmp(argv[1], "client") == 0)
    return runClient(argv[2]);
  std::fprintf(stderr, "usage: %s service NAME... | client NAME\n", argv[0]);
  return 2;
}
