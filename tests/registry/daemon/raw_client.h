// RawClient: a test's own connection to a registry daemon, speaking frames by hand so that a
// test can send anything, well-formed or not, and see exactly what comes back. Every wait is
// bounded; a test never hangs on a daemon that misbehaves. Single-threaded.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "quenda/parcel.h"
#include "quenda/service_manager.h"
#include "quenda/status.h"
#include "runtime/io/frame.h"

namespace quenda::test_support {

inline constexpr std::chrono::milliseconds kPatience = std::chrono::seconds(10);

class RawClient {
 public:
  // Connects to the daemon at path; a negative errno when nobody accepts.
  [[nodiscard]] static status_t connect(const std::string& path, RawClient* client);

  int fd() const { return socket_.get(); }
  void close() { socket_.reset(); }

  [[nodiscard]] status_t sendBytes(std::span<const uint8_t> bytes);
  [[nodiscard]] status_t sendFrame(const wire::FrameHeader& header,
                                   std::span<const uint8_t> payload);
  // Reads one reply frame: its status and, for status 0, the reply parcel. kTimedOut when
  // nothing came in time, kDeadObject when the daemon closed the connection, kBadParcel for
  // a frame that is not a well-formed reply.
  [[nodiscard]] status_t readReply(status_t* status, Parcel* reply,
                                   std::chrono::milliseconds patience = kPatience);
  // Sends a transaction to handle target and reads its reply. The transport's failures and
  // the reply's status come out alike: kOk means the transaction itself succeeded.
  [[nodiscard]] status_t transact(uint32_t code, const Parcel& data, Parcel* reply,
                                  uint32_t target = wire::kRegistryHandle);
  // True when the daemon closes this connection within patience (end of file or reset).
  bool closedByPeer(std::chrono::milliseconds patience = kPatience);

 private:
  [[nodiscard]] status_t readExactly(std::span<uint8_t> out, std::chrono::milliseconds patience);

  UniqueFd socket_;
};

// --- The registry's requests, over a RawClient.

// The header of a transaction frame to target carrying length payload bytes.
wire::FrameHeader transactionHeader(uint32_t code, uint32_t length,
                                    uint32_t target = wire::kRegistryHandle);
// The bytes of a whole transaction frame.
std::vector<uint8_t> transactionFrame(uint32_t code, std::span<const uint8_t> payload,
                                      uint32_t target = wire::kRegistryHandle);
Parcel findRequest(const String16& name);
Parcel addRequest(const String16& name, const ObjectAddress& address);
// A described registration (code 5), with proof (when not negative) attached as the
// registrant's connection to its endpoint.
Parcel describedAddRequest(const String16& name, const ObjectAddress& address, int proof = -1);
// One page of the list: the names after `after`, from the first when it is null.
Parcel listRequest(const String16* after = nullptr);

// An address at this process's own test endpoint: a socket in the abstract namespace that
// this process (the one calling, so a forked child gets its own) listens on and never
// serves, so the registry's check of the endpoint's owner passes.
ObjectAddress ownAddress(uint32_t handle);

// The registry's answer to an add: the refusal or acceptance status it carries, or the
// transport failure when there was no answer. For kNameTaken, *holder (when not null) is who
// the registry says holds the name.
status_t addName(RawClient& client, const String16& name, const ObjectAddress& address,
                 NameHolder* holder = nullptr);
status_t addName(RawClient& client, const std::string& name);
// The same with a described registration, and proof attached when not negative.
status_t addDescribedName(RawClient& client, const String16& name, const ObjectAddress& address,
                          int proof = -1);
// The address registered under name; nullopt when none or on failure (then *status says).
std::optional<ObjectAddress> findName(RawClient& client, const std::string& name,
                                      status_t* status = nullptr);
// The user the registry vouches for as the owner of name's endpoint; nullopt when none.
std::optional<uid_t> findOwner(RawClient& client, const std::string& name);
// Every registered name, as UTF-8, following the pages; *status says whether it all came.
std::vector<std::string> listNames(RawClient& client, status_t* status = nullptr);

}  // namespace quenda::test_support
