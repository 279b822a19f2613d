// NameReservations: what the file keeps across a restart, what a damaged or foreign file
// keeps (nothing of what is wrong), and when a reservation ends.
#include "registry/daemon/name_reservations.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include "base/temp_directory.h"

namespace quenda {
namespace {

using namespace std::chrono_literals;
using Clock = NameReservations::Clock;

class NameReservationsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(TempDirectory::create("quenda-names-test", &folder_), 0); }
  std::string path() const { return folder_.file("registry.names"); }

  // Whether name is kept from uid at now, after loading the file with a 5 s grace at start_.
  bool keptFrom(const char* name, uid_t uid, Clock::time_point now = {}) {
    NameReservations reservations;
    std::string warning;
    reservations.load(path(), start_, 5s, &warning);
    EXPECT_EQ(warning, "");
    uid_t holder = 0;
    return reservations.reservedForAnother(String16(name), uid,
                                           now == Clock::time_point{} ? start_ : now, &holder);
  }

  TempDirectory folder_;
  const Clock::time_point start_ = Clock::now();
};

TEST_F(NameReservationsTest, WrittenNamesAreKeptForTheirUsersUntilTheGraceEnds) {
  ASSERT_EQ(NameReservations::write(path(), {{String16("caf\xc3\xa9"), 1000}, {String16("b"), 0}}),
            kOk);
  EXPECT_TRUE(keptFrom("caf\xc3\xa9", 1001));
  EXPECT_FALSE(keptFrom("caf\xc3\xa9", 1000));  // its own user takes it back
  EXPECT_TRUE(keptFrom("b", 1000));
  EXPECT_FALSE(keptFrom("c", 1000));
  EXPECT_TRUE(keptFrom("b", 1000, start_ + 4999ms));
  EXPECT_FALSE(keptFrom("b", 1000, start_ + 5s));
  // Written anew, the old list is gone whole.
  ASSERT_EQ(NameReservations::write(path(), {{String16("c"), 7}}), kOk);
  EXPECT_FALSE(keptFrom("b", 1000));
  EXPECT_TRUE(keptFrom("c", 1000));
}

// A table of many names goes out a buffer at a time: no line is lost or cut where one buffer
// ends and the next begins.
TEST_F(NameReservationsTest, AFileOfManyBuffersKeepsEveryName) {
  NameReservations::Owners owners;
  for (int i = 0; i < 20'000; ++i)  // about 400 KiB, several buffers
    owners.emplace_back(String16(("name." + std::to_string(i)).c_str()), 1000 + i % 3);
  ASSERT_EQ(NameReservations::write(path(), owners), kOk);
  NameReservations reservations;
  std::string warning;
  reservations.load(path(), start_, 5s, &warning);
  EXPECT_EQ(warning, "");
  ASSERT_EQ(reservations.size(), owners.size());
  for (const auto& [name, uid] : owners) {
    uid_t holder = 0;
    ASSERT_TRUE(reservations.reservedForAnother(name, 1, start_, &holder));
    ASSERT_EQ(holder, uid);
  }
}

TEST_F(NameReservationsTest, DamagedLinesKeepNothing) {
  std::ofstream(path()) << "x name\n"       // no user
                        << "5\n"            // no name
                        << "5 two words\n"  // not a name
                        << "-1 minus\n"     // no user either
                        << "6 good\n"
                        << "7 cut";  // the last line never ended
  for (const char* name : {"name", "two", "two words", "minus", "cut"})
    EXPECT_FALSE(keptFrom(name, 1)) << name;
  EXPECT_TRUE(keptFrom("good", 1));
}

TEST_F(NameReservationsTest, AFileOfAnotherUserOrAMissingOneKeepsNothing) {
  NameReservations reservations;
  std::string warning;
  reservations.load(path(), start_, 5s, &warning);
  EXPECT_EQ(warning, "");  // a first start has no file
  EXPECT_EQ(reservations.size(), 0u);
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to give the file to another user";
  ASSERT_EQ(NameReservations::write(path(), {{String16("b"), 0}}), kOk);
  ASSERT_EQ(::chown(path().c_str(), 65534, 65534), 0);
  reservations.load(path(), start_, 5s, &warning);
  EXPECT_EQ(warning, path() + ": not a file of the registry's own, ignored");
  EXPECT_EQ(reservations.size(), 0u);
}

// The next daemon on the path may run as another user (root, then the packaged unit's
// user): whatever the writer's umask, every user can read the file, and a file of the
// folder's owner is as good as the reader's own.
TEST_F(NameReservationsTest, TheFileOutlivesAChangeOfTheDaemonsUser) {
  const mode_t saved = ::umask(0077);
  const status_t written = NameReservations::write(path(), {{String16("b"), 7}});
  ::umask(saved);
  ASSERT_EQ(written, kOk);
  struct stat status {};
  ASSERT_EQ(::stat(path().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0644u);
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to give the file and its folder to another user";
  const struct {
    const char* name;
    uid_t folder_owner;
    uid_t file_owner;
    bool kept;
  } cases[] = {
      {"the folder's owner wrote it", 65534, 65534, true},
      {"root wrote it", 65534, 0, true},
      {"a stranger wrote it", 0, 65534, false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    ASSERT_EQ(::chown(folder_.path().c_str(), test.folder_owner, 0), 0);
    ASSERT_EQ(::chown(path().c_str(), test.file_owner, 0), 0);
    NameReservations reservations;
    std::string warning;
    reservations.load(path(), start_, 5s, &warning);
    EXPECT_EQ(reservations.size(), test.kept ? 1u : 0u);
    EXPECT_EQ(warning.empty(), test.kept) << warning;
  }
  ASSERT_EQ(::chown(folder_.path().c_str(), 0, 0), 0);
}

}  // namespace
}  // namespace quenda
