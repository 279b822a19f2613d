// Connection: this process's client connection to one hosting process (one endpoint).
// Frames alternate, so one transaction at a time uses it; the pool hands a connection to one
// caller at a time, and the mutex only keeps a misuse from interleaving frames. Any failure
// mid-round-trip (end of file, error, timeout, a senseless frame) breaks the connection for
// good: its socket is shut down and closed, so a late reply can never be read as the answer
// to a later transaction. Thread-safe; starts no threads.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "quenda/parcel.h"
#include "quenda/ref_base.h"
#include "quenda/status.h"
#include "runtime/io/frame_stream.h"

namespace quenda {

// A descriptor query is answered by the hosting process's runtime without running any
// handler, so an honest one answers at once; a few seconds are plenty, and a peer that stays
// silent cannot hold a listing for the whole transaction limit.
inline constexpr std::chrono::milliseconds kDescriptorQueryLimit{3'000};

// A listener's queue is full only while its process accepts nothing at all; a serving
// process drains it in far less than this.
inline constexpr std::chrono::milliseconds kConnectLimit{5'000};

// Why a connect failed, as a caller can act on it: this process ran out of descriptors
// (kTooManyFiles), or of memory (kNoMemory; the object may be fine), the object did not
// answer in time (kTimedOut), or it is gone (kDeadObject).
status_t unreachableStatus(status_t connect_status);

// One of several one-way calls posted together: its code and its data (not owned).
struct OnewayCall {
  uint32_t code = 0;
  const Parcel* data = nullptr;
};

class Connection : public RefBase {
 public:
  // Connects to endpoint, giving up after kConnectLimit (or the transaction limit, when
  // shorter) when the hosting process accepts nothing. The failure is -errno from connect,
  // kBadValue or kTimedOut; with owner, also kPermissionDenied when the listener is another
  // user (connectToOwnedEndpoint).
  [[nodiscard]] static status_t open(const std::string& endpoint, std::optional<uid_t> owner,
                                     sp<Connection>* connection);

  // Sends transaction code to the object with handle and waits, at most the transaction
  // limit (for a descriptor query, at most kDescriptorQueryLimit), for its reply. Returns the
  // object's status, or the transport's: kDeadObject (the peer closed or the socket failed),
  // kTimedOut, kBadParcel (an invalid reply frame), kTooLarge (data over the limit; the
  // connection stays usable). The data's descriptors travel with the request, and the reply
  // owns those that came with the answer. Any non-zero status leaves reply holding that failure; on
  // success reply holds the reply's bytes. *sent is false when the connection was already
  // broken or its peer had closed it, so nothing went out and the caller may retry on a new
  // connection.
  [[nodiscard]] status_t transact(uint32_t handle, uint32_t code, const Parcel& data,
                                  uint32_t flags, Parcel* reply, bool* sent);

  // Sends the one-way transaction code (flags holds kFlagOneway) to the object with handle
  // and returns once the frame is written, waiting for room in the socket at most the
  // transaction limit (kTimedOut after that, the connection broken). A peer of a release
  // that predates one-way calls answers them all the same: the answers that arrived
  // meanwhile are taken off the socket first and counted in *answers, so that they never
  // fill it. *sent as for transact. Only one-way calls may use a connection that posts.
  [[nodiscard]] status_t post(uint32_t handle, uint32_t code, const Parcel& data, uint32_t flags,
                              bool* sent, size_t* answers);
  // The same for several one-way calls to the object, in order, their frames written together
  // in as few writes as the socket takes. On a failure some of them may have gone out; *sent
  // is false only when none did.
  [[nodiscard]] status_t post(uint32_t handle, std::span<const OnewayCall> calls, uint32_t flags,
                              bool* sent, size_t* answers);

  // A one-way call sent now, without waiting, or not at all: kSent once its frame is written;
  // kUnfinished when only part of it went out, the rest held for the next post, which sends
  // it first; kNotTaken, nothing sent, when the connection is in use, holds such a rest, is
  // broken (or broke trying), or its peer has not yet read all that went before (it is busy:
  // the call may as well wait for a post of many), or the call carries descriptors.
  enum class Attempt { kSent, kUnfinished, kNotTaken };
  [[nodiscard]] Attempt tryPost(uint32_t handle, uint32_t code, const Parcel& data, uint32_t flags,
                                size_t* answers);

  // True once a failure (or a peer found gone before a transaction) broke it.
  bool broken() const { return broken_.load(std::memory_order_acquire); }
  const std::string& endpoint() const { return endpoint_; }
  // The user that listens at the endpoint, as the kernel recorded it at connect time.
  uid_t peerUid() const { return peer_uid_; }

  // A second descriptor of the same socket, for a thread that waits for the peer to hang up
  // (POLLRDHUP) without taking part in transactions. Breaking the connection shuts the socket
  // down, so the watcher sees that too. Invalid once broken.
  UniqueFd watchHandle();

 private:
  Connection(std::string endpoint, UniqueFd socket, std::chrono::milliseconds timeout,
             uid_t peer_uid);
  friend class sp<Connection>;

  // REQUIRES: mutex_ held.
  void breakLocked();
  // REQUIRES: mutex_ held. Takes the answers an older peer sent to earlier one-way calls off
  // the socket, counting them; a failure breaks the connection (*sent as for post).
  status_t takeAnswersLocked(bool* sent, size_t* answers);

  const std::string endpoint_;
  const std::chrono::milliseconds timeout_;
  const uid_t peer_uid_;
  std::mutex mutex_;
  std::unique_ptr<FrameStream> stream_;  // guarded by mutex_; closed once broken
  std::vector<uint8_t> batch_;           // guarded by mutex_; the frames of posted calls
  std::atomic<bool> broken_{false};
};

}  // namespace quenda
