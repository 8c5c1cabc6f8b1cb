#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "install/unpack_record.hpp"
#include "support/fixtures.hpp"

namespace tavon::test {
namespace {

namespace fs = std::filesystem;

TEST(UnpackRecord, ListsEveryEntryAndReadsBackWhateverTheNames) {
  TempDir build;
  // Names with the record's own separators in them, and bytes that are not UTF-8.
  for (std::string name : {"a b", "new\nline", "per%cent", "\xff\xfe", "tab\there"}) {
    write_text(build.path() / "Game" / name, name);
  }
  fs::create_symlink("a b", build.path() / "Game/link");
  fs::create_directories(build.path() / "Game/empty");

  auto record = take_unpack_record(build.path());
  ASSERT_TRUE(record) << record.error().display();
  std::vector<std::string> paths;
  for (const auto& entry : record->entries) paths.push_back(entry.path);
  // A folder before what it holds, names in byte order.
  EXPECT_EQ(paths, (std::vector<std::string>{"Game", "Game/a b", "Game/empty", "Game/link",
                                             "Game/new\nline", "Game/per%cent", "Game/tab\there",
                                             "Game/\xff\xfe"}));
  EXPECT_EQ(record->entries[0].type, UnpackedEntry::Type::Folder);
  EXPECT_EQ(record->entries[1].size, 3u);
  EXPECT_EQ(record->entries[3].type, UnpackedEntry::Type::Link);

  auto text = encode_unpack_record(*record);
  EXPECT_EQ(std::ranges::count(text, '\n'), 2 + 8) << "one line per entry";
  EXPECT_EQ(decode_unpack_record(text), record);
}

TEST(UnpackRecord, TextItDidNotWriteReadsAsNoRecord) {
  const std::string head = "tavon-unpacked 1\nfolder 2049 77\n";
  for (std::string text : {
           std::string(""), std::string("tavon-unpacked 2\nfolder 2049 77\n"),
           head.substr(0, head.size() - 1),              // a line cut short
           head + "f 12 3 1700000000 a",                 // the last line cut short
           head + "x 12 3 1700000000 a\n",               // no such type
           head + "f 12 -3 1700000000 a\n",              // a negative size
           head + "f 12 3 1700000000\n",                 // no path
           head + "f 12 3 1700000000 a b\n",             // a blank not escaped
           head + "f 12 3 1700000000 a%2\n",             // an escape cut short
           head + "f 12 3 1700000000 a%0a\n",            // lower-case digits
           head + "f 12 3 1700000000 %41\n",             // an escape of a plain byte
           head + "f 12 3 1700000000 a\nd 13 0 0 b\nf",  // trailing bytes
       }) {
    EXPECT_EQ(decode_unpack_record(text), std::nullopt) << text;
  }
  auto decoded = decode_unpack_record(head + "f 12 3 -1 a%20b%0A\n");
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->entries.at(0).path, "a b\n");
  EXPECT_EQ(decoded->entries.at(0).modified, -1);
}

}  // namespace
}  // namespace tavon::test
