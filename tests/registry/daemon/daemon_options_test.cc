// Daemon options: both spellings of a value, every refusal, and defaults that fit 10,000 names
// from one process.
#include "registry/daemon/daemon_options.h"

#include <gtest/gtest.h>

#include <vector>

namespace quenda {
namespace {

status_t parse(std::vector<const char*> args, DaemonOptions* options, std::string* error) {
  return parseDaemonOptions(args, options, error);
}

TEST(DaemonOptionsTest, DefaultsServeTenThousandNamesFromOneProcess) {
  DaemonOptions options;
  std::string error;
  ASSERT_EQ(parse({}, &options, &error), kOk);
  EXPECT_EQ(options.socket_path, kDefaultRegistrySocket);
  EXPECT_GE(options.table.max_names_per_connection, 10'000u);
  EXPECT_GE(options.table.max_names, 10'000u);
  EXPECT_GE(options.max_output_bytes, kMinOutputBytes);
  EXPECT_EQ(options.ready_fd, -1);
}

TEST(DaemonOptionsTest, ValuesMayFollowOrBeJoinedWithEquals) {
  DaemonOptions options;
  std::string error;
  ASSERT_EQ(parse({"--socket", "/tmp/r", "--max-connections=7", "--max-names", "9",
                   "--max-names-per-connection=3", "--max-output-bytes", "2000000", "--ready-fd=4"},
                  &options, &error),
            kOk)
      << error;
  EXPECT_EQ(options.socket_path, "/tmp/r");
  EXPECT_EQ(options.max_connections, 7u);
  EXPECT_EQ(options.table.max_names, 9u);
  EXPECT_EQ(options.table.max_names_per_connection, 3u);
  EXPECT_EQ(options.max_output_bytes, 2000000u);
  EXPECT_EQ(options.ready_fd, 4);
}

TEST(DaemonOptionsTest, RefusalsNameTheProblemAndLeaveOptionsAlone) {
  const std::string below_one_frame = std::to_string(kMinOutputBytes - 1);
  const std::vector<std::vector<const char*>> refused = {
      {"--bogus"},
      {"--socket"},
      {"--socket="},
      {"--max-connections", "0"},
      {"--max-connections", "12x"},
      {"--max-names", "-1"},
      {"--max-output-bytes", below_one_frame.c_str()},
      {"--ready-fd", "99999999999"},
      {"socket"},
  };
  for (const auto& args : refused) {
    DaemonOptions options;
    options.max_connections = 42;
    std::string error;
    EXPECT_EQ(parse(args, &options, &error), kBadValue) << args[0];
    EXPECT_FALSE(error.empty()) << args[0];
    EXPECT_EQ(options.max_connections, 42u) << args[0];
  }
}

TEST(DaemonOptionsTest, SmallestOutputBoundHoldsOneWholeFrame) {
  DaemonOptions options;
  std::string error;
  const std::string smallest = std::to_string(kMinOutputBytes);
  ASSERT_EQ(parse({"--max-output-bytes", smallest.c_str()}, &options, &error), kOk);
  EXPECT_EQ(options.max_output_bytes, wire::kFrameHeaderSize + wire::kMaxParcelBytes);
}

TEST(DaemonOptionsTest, HelpIsAskedFor) {
  DaemonOptions options;
  std::string error;
  ASSERT_EQ(parse({"--help"}, &options, &error), kOk);
  EXPECT_TRUE(options.show_help);
  EXPECT_NE(daemonUsage().find("--max-output-bytes"), std::string::npos);
  ASSERT_EQ(parse({"--version"}, &options, &error), kOk);
  EXPECT_TRUE(options.show_version);
  EXPECT_FALSE(options.show_help);
}

}  // namespace
}  // namespace quenda
