// FrameStream's charged output: what a peer has not read yet, charged to its user's account.
#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <algorithm>

#include "runtime/io/frame_stream.h"

namespace quenda {

FrameStream::~FrameStream() {
  releaseCharge();
}

void FrameStream::chargeTo(OutputAccount* account, uid_t uid) {
  releaseCharge();
  account_ = account;
  account_uid_ = uid;
}

bool FrameStream::charge(size_t bytes) {
  if (account_ == nullptr)
    return true;
  releaseRead();
  if (!account_->chargeOutput(account_uid_, bytes))
    return false;
  charged_ += bytes;
  return true;
}

void FrameStream::releaseRead() {
  // The bytes the kernel holds for the peer are its unread ones (with the kernel's own
  // bookkeeping, which only makes this err on the side of keeping the charge). When the
  // kernel does not say, everything stays charged until the stream goes.
  int unread = 0;
  if (charged_ > 0 && ::ioctl(socket_.get(), SIOCOUTQ, &unread) == 0) {
    const size_t kept = std::min(charged_, static_cast<size_t>(std::max(unread, 0)));
    if (kept < charged_)
      account_->releaseOutput(account_uid_, charged_ - kept);
    charged_ = kept;
  }
}

void FrameStream::releaseCharge() {
  if (account_ != nullptr && charged_ > 0)
    account_->releaseOutput(account_uid_, charged_);
  charged_ = 0;
}

}  // namespace quenda
