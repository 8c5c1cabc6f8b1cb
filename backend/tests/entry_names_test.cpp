#include "install/entry_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <expected>

#include "install/zip_directory.hpp"
#include "support/archives.hpp"
#include "support/fixtures.hpp"

namespace tavon {
namespace {

namespace fs = std::filesystem;

TEST(EntryNames, FoldingKeysMakeTwinsOfCaseAndNormalisationOnly) {
  struct Case {
    std::string a;
    std::string b;
    bool twins;
  };
  const Case cases[] = {
      {"Data.txt", "data.txt", true},
      {"caf\u00e9", "cafe\u0301", true},  // precomposed and decomposed
      {"CAF\u00c9", "cafe\u0301", true},  // and case on top
      {"\u00c5ngstr\u00f6m", "a\u030Angstro\u0308m", true},
      {"\u0141\u00f3d\u017a", "\u0142o\u0301dz\u0301", true},  // Latin Extended-A
      {"\u0152uvre", "\u0153uvre", true},                      // case without a decomposition
      {"\u0130", "i\u0307", true},
      {"\u00ff", "\u0178", true},
      {"\u03a3\u0399\u0393\u039c\u0391", "\u03c3\u03b9\u03b3\u03bc\u03b1", true},
      {"\u0416\u0401", "\u0436\u0451", true},
      {"\ud55c\uae00", "\u1112\u1161\u11ab\u1100\u1173\u11af", true},  // Hangul syllables
      {"\u304c", "\u304b\u3099", true},                                // が, か + dakuten
      {"\u0439", "\u0438\u0306", true},                                // й
      {"\u03ac", "\u03b1\u0301", true},                                // ά
      {"\u212a", "K", true},                                           // the Kelvin sign
      {"\u2126", "\u03a9", true},                                      // the Ohm sign
      {"\u03c2", "\u03c3", true},                                      // final sigma
      {"\u01c5", "\u01c6", true},                                      // ǅ, a title case
      {"stra\u00dfe", "STRASSE", true},                                // full case folding
      {"a\u0301\u0323", "a\u0323\u0301", true},                        // marks in canonical order
      {"\u1ebf", "E\u0302\u0301", true},                               // Latin Extended Additional
      {"cafe", "caf\u00e9", false},
      {"\u2460", "1", false},  // compatibility forms stay apart
      {"\uff21", "a", false},
      {"x\u00b2", "x2", false},
      {"\u0131", "i", false},       // dotless i
      {"\xc3", "\xc3\x83", false},  // a stray byte is not the letter
      {"\xc1\x81", "a", false},     // nor is an overlong form of one
      {"\xc3", "\xe3", false},      // stray bytes are no Latin-1 letters either
  };
  for (const auto& c : cases) {
    EXPECT_EQ(folding_key(c.a) == folding_key(c.b), c.twins) << c.a << " / " << c.b;
  }
}

TEST(EntryNames, UnsafeAndRepeatedNamesAreProblems) {
  struct Case {
    std::vector<std::string> names;
    std::optional<std::string> problem;
  };
  const Case cases[] = {
      {{"Game.app/", "Game.app/Contents/MacOS/Game", "./README", "data/"}, std::nullopt},
      {{"a/", "a/b", "a/c/"}, std::nullopt},  // a folder entry and names below it
      {{"/etc/passwd"}, "the entry /etc/passwd would land outside the install folder"},
      {{"a/../../b"}, "the entry a/../../b would land outside the install folder"},
      {{std::string("a\0b", 3)}, "the entry name a... holds a NUL byte"},
      {{"a", "a"}, "the entry a is in the archive twice"},
      {{"dir/", "dir"}, "the entry dir is in the archive twice"},
      {{"x/Y/z", "x/y/"}, "the entries x/Y and x/y would be the same file"},
      // A backslash is a separator to libarchive.
      {{"a\\b", "a/b"}, "the entry a/b is in the archive twice"},
      {{"..\\x"}, "the entry ..\\x would land outside the install folder"},
      {{"\\etc\\passwd"}, "the entry \\etc\\passwd would land outside the install folder"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(entry_name_problem(c.names), c.problem) << c.names.front();
  }
}

// The names of the archive's entries, as the directory reader sees them.
std::expected<std::vector<std::string>, std::string> names_in(std::string_view bytes) {
  auto entries = read_zip_directory(std::as_bytes(std::span(bytes)));
  if (!entries) return std::unexpected(entries.error());
  std::vector<std::string> names;
  for (const auto& entry : *entries) names.push_back(entry.name);
  return names;
}

TEST(ZipDirectory, ReadsClassicAndZip64ArchivesAndRefusesDamagedOnes) {
  test::TempDir scratch;
  auto build = scratch.path() / "build";
  test::write_text(build / "Game.app/Contents/MacOS/Game", "#!/bin/sh\n");
  test::write_text(build / "caf\u00e9.txt", "x");
  const std::vector<std::string> expected = {"Game.app/", "Game.app/Contents/",
                                             "Game.app/Contents/MacOS/",
                                             "Game.app/Contents/MacOS/Game", "caf\u00e9.txt"};
  auto classic = test::zip_folder(build, scratch.path() / "classic.zip");
  // -fz: the zip64 records, as a build of several GiB would have them.
  std::string command = "cd '" + build.string() + "' && zip -q -r -fz '" +
                        (scratch.path() / "zip64.zip").string() + "' .";
  ASSERT_EQ(std::system(command.c_str()), 0);
  auto zip64 = test::read_text(scratch.path() / "zip64.zip");
  for (const auto& bytes : {classic, zip64}) {
    auto names = names_in(bytes);
    ASSERT_TRUE(names) << names.error();
    std::ranges::sort(*names);
    EXPECT_EQ(*names, expected);
    // Their local headers are found, and agree; the sizes are the files'.
    auto archive = std::as_bytes(std::span(bytes));
    auto entries = read_zip_directory(archive).value();
    EXPECT_EQ(archive_name_problem(entries,
                                   [&](const ZipDirectoryEntry& entry) {
                                     return read_zip_local_header(archive, entry);
                                   }),
              std::nullopt);
    std::uint64_t total = 0;
    for (const auto& entry : entries) total += entry.size;
    EXPECT_EQ(total, 11u);
  }

  // Cut anywhere, or with the directory's place or size wrong, the archive is refused.
  auto end = classic.rfind("PK\x05\x06");
  ASSERT_NE(end, std::string::npos);
  auto with_u32 = [&](std::size_t at, std::uint32_t value) {
    std::string bytes = classic;
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
    return bytes;
  };
  for (const auto& damaged :
       {std::string(), classic.substr(0, end), classic.substr(0, end + 21), classic.substr(1),
        with_u32(end + 12, 0xffffff00u), with_u32(end + 16, 0x7fffffffu), with_u32(end + 16, 1)}) {
    auto names = names_in(damaged);
    EXPECT_FALSE(names) << damaged.size();
  }
  // An empty archive is a valid one.
  auto empty = names_in("PK\x05\x06" + std::string(18, '\0'));
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace tavon

namespace tavon {
namespace {

// A link may climb only before its first name: after one, ".." could climb out of a link
// ("s -> .") however the text alone reads.
TEST(LinkTargetTest, StaysInsideOnlyWhenNoLinkCanLeadOut) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"a/l", "b", true},
      {"a/l", "../b", true},
      {"a/b/l", "../../x/y", true},
      {"a/l", "./b/./c", true},
      {"a/l", "../../b", false},
      {"l", "../x", false},
      {"a/b/c/l", "s/s/s/../../../../../..", false},
      {"a/l", "b/..", false},
      {"a/l", "/etc", false},
      {"a/l", "", false},
  };
  for (const auto& [path, target, inside] : cases) {
    EXPECT_EQ(link_target_stays_inside(path, target), inside) << path << " -> " << target;
  }
}

}  // namespace
}  // namespace tavon
