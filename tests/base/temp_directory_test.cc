// Temporary folders: private, and removed with everything in them without following links.
#include "base/temp_directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace quenda {
namespace {

TEST(TempDirectoryTest, AFreshFolderIsPrivate) {
  TempDirectory folder;
  ASSERT_EQ(TempDirectory::create("quenda-temp-test", &folder), 0);
  struct stat status;
  ASSERT_EQ(::stat(folder.path().c_str(), &status), 0);
  // Only the permission bits are compared here; 0700 means the owner alone may read, write and
  // enter.
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  // file() joins the folder's path and the name with a single slash.
  EXPECT_EQ(folder.file("x"), folder.path() + "/x");
}

TEST(TempDirectoryTest, RemovalTakesTheContentWithItButNotWhatLinksPointTo) {
  TempDirectory outside;
  ASSERT_EQ(TempDirectory::create("quenda-temp-test", &outside), 0);
  std::ofstream(outside.file("kept")) << "kept";

  TempDirectory folder;
  ASSERT_EQ(TempDirectory::create("quenda-temp-test", &folder), 0);
  const std::string path = folder.path();
  ASSERT_EQ(::mkdir(folder.file("inner").c_str(), 0700), 0);
  std::ofstream(folder.file("inner/file")) << "content";
  // The link points into another temporary folder. Removal must delete the link itself without
  // going into the folder behind it.
  ASSERT_EQ(::symlink(outside.path().c_str(), folder.file("link").c_str()), 0);
  EXPECT_EQ(folder.remove(), 0);
  struct stat status;
  // lstat looks at the path itself, so a dangling link would still count as present.
  EXPECT_NE(::lstat(path.c_str(), &status), 0);
  EXPECT_EQ(::lstat(outside.file("kept").c_str(), &status), 0);
}

TEST(TempDirectoryTest, MovingHandsTheFolderOver) {
  TempDirectory first;
  ASSERT_EQ(TempDirectory::create("quenda-temp-test", &first), 0);
  const std::string path = first.path();
  TempDirectory second = std::move(first);
  EXPECT_EQ(second.path(), path);
  // The moved-from object reports an empty path, and the stat below shows the folder itself is
  // still on disk.
  EXPECT_TRUE(first.path().empty());
  struct stat status;
  EXPECT_EQ(::stat(path.c_str(), &status), 0);
}

}  // namespace
}  // namespace quenda
