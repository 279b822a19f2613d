// DumpAdmission's count: one small table for the process, under a lock held for a lookup.
// Dumps are rare and short unless stalled, so nothing faster is needed.
#include "dump_admission.h"

#include <mutex>
#include <unordered_map>

#include "base/no_destructor.h"

namespace quenda {
namespace {

struct DumpsInProgress {
  std::mutex mutex;
  std::unordered_map<uid_t, int> by_user;
};

// Workers may still finish a dump while the process exits.
DumpsInProgress& dumpsInProgress() {
  static NoDestructor<DumpsInProgress> dumps;
  return *dumps;
}

}  // namespace

DumpAdmission::DumpAdmission(uid_t user) : user_(user) {
  DumpsInProgress& dumps = dumpsInProgress();
  const std::lock_guard lock(dumps.mutex);
  int& count = dumps.by_user[user_];
  admitted_ = count < kDumpsInProgressPerUser;
  if (admitted_)
    ++count;
  else if (count == 0)
    dumps.by_user.erase(user_);
}

DumpAdmission::~DumpAdmission() {
  if (!admitted_)
    return;
  DumpsInProgress& dumps = dumpsInProgress();
  const std::lock_guard lock(dumps.mutex);
  if (--dumps.by_user[user_] == 0)
    dumps.by_user.erase(user_);
}

}  // namespace quenda
