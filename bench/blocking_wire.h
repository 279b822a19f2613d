// Frames by plain blocking reads and writes, for the benchmark clients that must not use the
// runtime's connection machinery (no pool, no polls, no deadlines, no waiting policy): what
// they measure is then the servers and the exchange, with the client's own waiting left out.
// Benchmark use only: the peers are trusted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "quenda/parcel.h"

namespace quenda::bench {

// Both retry after EINTR; false when the peer has gone or the call failed.
bool writeAll(int fd, const uint8_t* at, size_t size);
bool readExactly(int fd, uint8_t* at, size_t size);

// A whole transaction frame (header and payload) for the object at handle.
std::vector<uint8_t> transactionFrame(uint32_t handle, uint32_t code, const Parcel& data);
// Writes frame and reads the reply frame's payload into *payload (its capacity reused, so
// a loop of exchanges allocates nothing); false unless the reply's status is 0.
bool exchange(int fd, std::span<const uint8_t> frame, std::vector<uint8_t>* payload);
// One transaction: data to the object at handle, its reply parcel in *reply.
bool transact(int fd, uint32_t handle, uint32_t code, const Parcel& data, Parcel* reply);
// The object registered as name at the registry connected on registry_fd.
bool findObject(int registry_fd, const char* name, ObjectAddress* address);

}  // namespace quenda::bench
