// Daemon options: both spellings of a value, every refusal, defaults that fit one user's own
// work (quenda-demo --many 20000: 20,004 names), and a --help that names every limit.
#include "registry/daemon/daemon_options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace quenda {
namespace {

// Passes the vector on; parseDaemonOptions also accepts a plain array, as the log test shows.
status_t parse(std::vector<const char*> args, DaemonOptions* options, std::string* error) {
  return parseDaemonOptions(args, options, error);
}

// Parsing no arguments must succeed and leave the defaults. The smaller of the per-user cap and
// half the total is what a single user can count on. The checks require that share to be at least
// 20,004 names, 1,000 connections and kMinOutputBytes. The per-user connection cap must also stay
// strictly below the total, and -1 for ready_fd means no readiness descriptor.
TEST(DaemonOptionsTest, DefaultsFitOneUsersOwnWork) {
  DaemonOptions options;
  std::string error;
  ASSERT_EQ(parse({}, &options, &error), kOk);
  EXPECT_EQ(options.socket_path, kDefaultRegistrySocket);
  // A user alone holds its cap, or half the total when that is less.
  EXPECT_GE(std::min(options.table.max_user_names, options.table.max_names / 2), 20'004u);
  EXPECT_GE(std::min(options.max_user_connections, options.max_connections / 2), 1'000u);
  EXPECT_GE(std::min(options.max_user_output_bytes, options.max_output_bytes / 2), kMinOutputBytes);
  EXPECT_LT(options.max_user_connections, options.max_connections);
  EXPECT_EQ(options.partial_frame_timeout_ms, 10'000u);
  EXPECT_EQ(options.ready_fd, -1);
}

TEST(DaemonOptionsTest, ValuesMayFollowOrBeJoinedWithEquals) {
  DaemonOptions options;
  std::string error;
  // Separate and "=" joined spellings are mixed in one call, and every field is then checked to
  // have taken its value.
  ASSERT_EQ(parse({"--socket", "/tmp/r", "--max-connections=7", "--max-user-connections", "5",
                   "--max-names", "9", "--max-user-names=3", "--max-output-bytes", "4000000",
                   "--max-user-output-bytes=2000000", "--partial-frame-timeout-ms", "250",
                   "--ready-fd=4"},
                  &options, &error),
            kOk)
      << error;
  EXPECT_EQ(options.socket_path, "/tmp/r");
  EXPECT_EQ(options.max_connections, 7u);
  EXPECT_EQ(options.max_user_connections, 5u);
  EXPECT_EQ(options.table.max_names, 9u);
  EXPECT_EQ(options.table.max_user_names, 3u);
  EXPECT_EQ(options.max_output_bytes, 4000000u);
  EXPECT_EQ(options.max_user_output_bytes, 2000000u);
  EXPECT_EQ(options.partial_frame_timeout_ms, 250u);
  EXPECT_EQ(options.ready_fd, 4);
}

TEST(DaemonOptionsTest, RefusalsNameTheProblemAndLeaveOptionsAlone) {
  const std::string below_one_frame = std::to_string(kMinOutputBytes - 1);
  // Each case holds one problem: an unknown option, a missing or empty value, a relative socket
  // path, zero, trailing garbage, a negative number, one byte below kMinOutputBytes, a descriptor
  // that overflows, or a bare word without dashes.
  const std::vector<std::vector<const char*>> refused = {
      {"--bogus"},
      {"--socket"},
      {"--socket="},
      {"--socket", "relative/registry"},
      {"--max-connections", "0"},
      {"--max-connections", "12x"},
      {"--max-names", "-1"},
      {"--max-user-output-bytes", below_one_frame.c_str()},
      {"--max-user-connections", "0"},
      {"--max-user-names", "0"},
      {"--partial-frame-timeout-ms", "0"},
      {"--ready-fd", "99999999999"},
      {"socket"},
  };
  // Every case runs on fresh options with max_connections preset to 42. A refusal must return
  // kBadValue with a non-empty error and leave the 42 in place. args[0] labels the failing case.
  for (const auto& args : refused) {
    DaemonOptions options;
    options.max_connections = 42;
    std::string error;
    EXPECT_EQ(parse(args, &options, &error), kBadValue) << args[0];
    EXPECT_FALSE(error.empty()) << args[0];
    EXPECT_EQ(options.max_connections, 42u) << args[0];
  }
}

// kMinOutputBytes is exactly one frame header plus the largest parcel, and that value itself is
// accepted.
TEST(DaemonOptionsTest, SmallestOutputBoundHoldsOneWholeFrame) {
  DaemonOptions options;
  std::string error;
  const std::string smallest = std::to_string(kMinOutputBytes);
  ASSERT_EQ(parse({"--max-user-output-bytes", smallest.c_str()}, &options, &error), kOk);
  EXPECT_EQ(options.max_user_output_bytes, wire::kFrameHeaderSize + wire::kMaxParcelBytes);
}

// --help sets show_help, and the usage must name every limit option. A later successful parse of
// --version into the same options object sets show_version and clears show_help.
TEST(DaemonOptionsTest, HelpIsAskedFor) {
  DaemonOptions options;
  std::string error;
  ASSERT_EQ(parse({"--help"}, &options, &error), kOk);
  EXPECT_TRUE(options.show_help);
  for (const char* option : {"--max-connections", "--max-user-connections", "--max-names",
                             "--max-user-names", "--max-output-bytes", "--max-user-output-bytes",
                             "--partial-frame-timeout-ms", "--policy", "--log-level"}) {
    EXPECT_NE(daemonUsage().find(option), std::string::npos) << option;
  }
  ASSERT_EQ(parse({"--version"}, &options, &error), kOk);
  EXPECT_TRUE(options.show_version);
  EXPECT_FALSE(options.show_help);
}

}  // namespace
}  // namespace quenda
