// The Linux stand-in for ditto: what it keeps, and what it refuses.
#ifdef TAVON_DITTO

#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "support/archives.hpp"
#include "support/fixtures.hpp"

namespace tavon::test {
namespace {

namespace fs = std::filesystem;
using Type = ZipEntry::Type;

struct Outcome {
  int exit_code;
  std::string error_output;
};

// The arguments go to the shell as they are, so callers must quote paths themselves. Each call
// overwrites stderr.txt in the scratch folder.
Outcome run_ditto(const std::string& arguments, const fs::path& scratch) {
  auto errors = scratch / "stderr.txt";
  // Appended piece by piece: GCC 12 sees a false out-of-bounds copy in the chained form.
  std::string command = TAVON_DITTO;
  command.append(" ").append(arguments).append(" 2>'").append(errors.string()).append("'");
  int status = std::system(command.c_str());
  // A process ended by a signal has no exit code and is reported as -1, which matches none of the
  // expected codes.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text(errors)};
}

// Protects spaces and other shell characters, but the path itself must hold no single quote.
std::string quoted(const fs::path& path) {
  return "'" + path.string() + "'";
}

TEST(Ditto, UnpacksModesAndLinksIntoANewFolder) {
  TempDir scratch;
  auto tree = scratch.path() / "tree";
  write_text(tree / "App.app/Contents/MacOS/game", "#!/bin/sh\n");
  // 0750 is an unusual mode for a new file, so finding it after unpacking shows that it came from
  // the archive.
  fs::permissions(tree / "App.app/Contents/MacOS/game", fs::perms(0750));
  write_text(tree / "App.app/Contents/Resources/데이터.txt", "data");
  fs::create_directory_symlink("Resources", tree / "App.app/Contents/Current");
  zip_folder(tree, scratch.path() / "app.zip");
  // None of these folders exist, so unpacking has to create the parents as well.
  auto dest = scratch.path() / "missing/parents/dest";

  auto outcome =
      run_ditto("-x -k " + quoted(scratch.path() / "app.zip") + " " + quoted(dest), scratch.path());
  ASSERT_EQ(outcome.exit_code, 0) << outcome.error_output;
  struct stat info;
  ASSERT_EQ(::stat((dest / "App.app/Contents/MacOS/game").c_str(), &info), 0);
  // The mask removes the file type bits and keeps the permissions with setuid, setgid and sticky.
  EXPECT_EQ(info.st_mode & 07777, 0750u);
  EXPECT_EQ(fs::read_symlink(dest / "App.app/Contents/Current"), "Resources");
  // Reading through Current shows that the relative link resolves in the new place and that the
  // Korean file name survived.
  EXPECT_EQ(read_text(dest / "App.app/Contents/Current/데이터.txt"), "data");
}

TEST(Ditto, RefusesBadCommandLinesAndBadArchives) {
  TempDir scratch;
  // Starts like a zip entry but has no valid header after the signature, so the failure comes from
  // parsing and not from an unknown file type.
  write_text(scratch.path() / "corrupt.zip", "PK\x03\x04 this is not a zip archive at all");
  zip_folder(scratch.path(), scratch.path() / "truncated.zip");  // holds corrupt.zip
  auto whole = read_text(scratch.path() / "truncated.zip");
  // Zip keeps its central directory at the end, so half the file loses it.
  write_text(scratch.path() / "truncated.zip", whole.substr(0, whole.size() / 2));
  // Zeroes where the entries' data and the central directory were: libarchive fails
  // without an error text.
  write_text(scratch.path() / "tree/a.txt", std::string(4000, 'a'));
  write_text(scratch.path() / "tree/b/c.txt", "c");
  auto zeroed = zip_folder(scratch.path() / "tree", scratch.path() / "zeroed.zip");
  // Unlike the truncated archive, this one keeps its full length and its first half.
  std::fill(zeroed.begin() + static_cast<std::ptrdiff_t>(zeroed.size() / 2), zeroed.end(), '\0');
  write_text(scratch.path() / "zeroed.zip", zeroed);
  auto dest = quoted(scratch.path() / "dest");
  struct Case {
    std::string arguments;
    int exit_code;
    std::string error_start;
  };
  // Exit code 2 means a wrong command line and comes with the usage text; 1 means the archive
  // could not be unpacked. Only the start of the message is compared, since the rest depends on
  // the archive.
  const Case cases[] = {
      {"", 2, "usage: ditto -x -k ARCHIVE DEST"},
      {"-x " + quoted(scratch.path() / "corrupt.zip") + " " + dest, 2, "usage:"},
      {"-c -k " + quoted(scratch.path() / "corrupt.zip") + " " + dest, 2, "usage:"},
      {"-x -k " + quoted(scratch.path() / "corrupt.zip") + " " + dest, 1, "ditto: "},
      {"-x -k " + quoted(scratch.path() / "truncated.zip") + " " + dest, 1, "ditto: "},
      {"-x -k " + quoted(scratch.path() / "absent.zip") + " " + dest, 1, "ditto: "},
      {"-x -k " + quoted(scratch.path() / "zeroed.zip") + " " + dest, 1, "ditto: "},
  };
  for (const auto& c : cases) {
    auto outcome = run_ditto(c.arguments, scratch.path());
    EXPECT_EQ(outcome.exit_code, c.exit_code) << c.arguments;
    EXPECT_TRUE(outcome.error_output.starts_with(c.error_start)) << outcome.error_output;
  }
}

TEST(Ditto, RefusesEveryEntryThatWouldLandOutsideTheDestination) {
  struct Case {
    std::string name;
    std::vector<ZipEntry> entries;
  };
  // Placed first in most cases, so that an unpacker writing entries as it reads them would leave
  // fine.txt behind before meeting the bad one.
  const ZipEntry harmless{"fine.txt", Type::File, "fine", 0644};
  // The deep parent goes down two folders and up three, which ends one level above the
  // destination. In the link cases each name looks harmless and only the link leads out; one lists
  // the link after the file, so a check that knows only the earlier entries would miss it.
  const Case cases[] = {
      {"parent", {harmless, {"../escaped.txt", Type::File, "x", 0644}}},
      {"deep parent", {harmless, {"a/b/../../../escaped.txt", Type::File, "x", 0644}}},
      {"absolute", {harmless, {"{outside}/escaped.txt", Type::File, "x", 0644}}},
      {"through a link out",
       {harmless,
        {"link", Type::Link, "{outside}", 0777},
        {"link/escaped.txt", Type::File, "x", 0644}}},
      {"through a link, link last",
       {{"link/escaped.txt", Type::File, "x", 0644}, {"link", Type::Link, "{outside}", 0777}}},
      {"through a link to a link",
       {{"a", Type::Link, "{outside}", 0777},
        {"b", Type::Link, "a", 0777},
        {"b/escaped.txt", Type::File, "x", 0644}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir scratch;
    auto outside = scratch.path() / "outside";
    fs::create_directories(outside);
    // The cases are const and the scratch folder differs for each, so the placeholder is filled in
    // on a copy.
    auto entries = c.entries;
    for (auto& entry : entries) {
      for (auto* text : {&entry.name, &entry.content}) {
        if (auto at = text->find("{outside}"); at != std::string::npos) {
          // 9 is the length of "{outside}". Names and link targets both pass through here.
          text->replace(at, 9, outside.string());
        }
      }
    }
    write_zip(scratch.path() / "evil.zip", entries);
    // The extra folder box gives the destination a parent of its own, so a climb of one level
    // lands in box and one of two levels in scratch. Both places are checked below.
    auto dest = scratch.path() / "box/dest";

    auto outcome = run_ditto("-x -k " + quoted(scratch.path() / "evil.zip") + " " + quoted(dest),
                             scratch.path());
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_TRUE(outcome.error_output.starts_with("ditto: ")) << outcome.error_output;
    EXPECT_FALSE(fs::exists(outside / "escaped.txt"));
    EXPECT_FALSE(fs::exists(scratch.path() / "box/escaped.txt"));
    EXPECT_FALSE(fs::exists(scratch.path() / "escaped.txt"));
    EXPECT_FALSE(fs::exists(dest / "fine.txt"));  // refused whole, before any write
  }
}

}  // namespace
}  // namespace tavon::test

#endif
