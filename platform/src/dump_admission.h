// DumpAdmission: the dump transactions each calling user has in progress in this process. A
// dump may wait its whole transaction limit for a reader that never reads, on one of the
// object's workers; admitting at most kDumpsInProgressPerUser of one user's at once keeps that
// user's stalled dumps from taking the workers that other users' calls need.
#pragma once

#include <sys/types.h>

namespace quenda {

// How many dumps of one calling user a process runs at once; a further one is answered
// kNoMemory (a table limit refused) without running its handler.
inline constexpr int kDumpsInProgressPerUser = 2;

class DumpAdmission {
 public:
  // Counts a dump of user's in, unless that user already has the most in progress.
  explicit DumpAdmission(uid_t user);
  ~DumpAdmission();
  DumpAdmission(const DumpAdmission&) = delete;
  DumpAdmission& operator=(const DumpAdmission&) = delete;

  bool admitted() const { return admitted_; }

 private:
  const uid_t user_;
  bool admitted_ = false;
};

}  // namespace quenda
