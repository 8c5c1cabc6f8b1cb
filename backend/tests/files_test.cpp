#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "files.hpp"
#include "support/fixtures.hpp"

namespace tavon {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::ranges::sort(names);
  return names;
}

TEST(FilesTest, PathExistsFollowsLinks) {
  test::TempDir scratch;
  test::write_text(scratch.path() / "file", "x");
  fs::create_symlink(scratch.path() / "file", scratch.path() / "to-file");
  fs::create_symlink(scratch.path() / "gone", scratch.path() / "dangling");
  struct Case {
    std::string name;
    bool exists;
  };
  for (const Case& c : std::vector<Case>{
           {"", true}, {"file", true}, {"to-file", true}, {"dangling", false}, {"gone", false}}) {
    EXPECT_EQ(path_exists(scratch.path() / c.name), c.exists) << c.name;
  }
}

TEST(FilesTest, StagedFileReplacesTheTargetOnlyWhenCommitted) {
  test::TempDir scratch;
  auto target = scratch.path() / "release.zip";
  test::write_text(target, "old");
  {
    auto staged = StagedFile::create(target);
    ASSERT_TRUE(staged);
    ASSERT_TRUE(write_all(staged->fd(), "half"));
    // Beside the target, under a name the sweep of leftovers knows.
    auto names = names_in(scratch.path());
    ASSERT_EQ(names.size(), 2u);
    EXPECT_TRUE(names[1].starts_with("release.zip.tmp-")) << names[1];
    EXPECT_EQ(test::read_text(target), "old");
  }
  // Abandoned before the commit: the old content stays and nothing is left behind.
  EXPECT_EQ(names_in(scratch.path()), std::vector<std::string>{"release.zip"});
  EXPECT_EQ(test::read_text(target), "old");

  auto staged = StagedFile::create(target);
  ASSERT_TRUE(staged);
  ASSERT_TRUE(write_all(staged->fd(), "new"));
  ASSERT_TRUE(staged->commit());
  EXPECT_EQ(names_in(scratch.path()), std::vector<std::string>{"release.zip"});
  EXPECT_EQ(test::read_text(target), "new");
  EXPECT_TRUE(sync_directory(scratch.path()));
  EXPECT_EQ(sync_directory(scratch.path() / "missing").error().display(),
            "io: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tavon
