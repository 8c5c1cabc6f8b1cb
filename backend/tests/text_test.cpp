#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text.hpp"

namespace tavon {
namespace {

TEST(TextTest, TrimRemovesOnlyTheGivenBlanksAtEitherEnd) {
  struct Case {
    std::string_view text;
    std::string_view blanks;
    std::string_view trimmed;
  };
  for (const Case& c : std::vector<Case>{
           {" \t bytes=0-5\t ", kHttpBlanks, "bytes=0-5"},
           {"bytes=0-5\r\n", kHttpBlanks, "bytes=0-5\r\n"},  // a line end is no HTTP blank
           {"\v\f ann lee \r\n", kAsciiSpace, "ann lee"},    // inner blanks stay
           {" \t\r\n", kAsciiSpace, ""},
           {"", kAsciiSpace, ""},
           {"\xc2\xa0x\xc2\xa0", kAsciiSpace, "\xc2\xa0x\xc2\xa0"},  // not ASCII: kept
       }) {
    EXPECT_EQ(trim(c.text, c.blanks), c.trimmed) << c.text;
  }
}

TEST(TextTest, CaseIsIgnoredForAsciiLettersOnly) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  for (const Case& c : std::vector<Case>{
           {"Content-Type", "content-type", true},
           {"BYTES", "bytes", true},
           {"bytes", "bytes ", false},
           {"", "", true},
           {"\xc3\x89", "\xc3\xa9", false},  // É and é: bytes beyond ASCII are not folded
           {"[", "{", false},                // 0x5b and 0x7b differ by the case bit only
       }) {
    EXPECT_EQ(equals_ignoring_case(c.a, c.b), c.equal) << c.a << " ~ " << c.b;
  }
}

TEST(TextTest, HexRoundTripsAndRefusesWhatIsNotHex) {
  const std::vector<unsigned char> bytes = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(to_hex(bytes), "000fa5ff");
  EXPECT_EQ(from_hex("000fa5ff"), bytes);
  EXPECT_EQ(from_hex("000FA5FF"), bytes);
  EXPECT_EQ(from_hex(""), std::vector<unsigned char>{});
  for (std::string_view bad : {"abc", "0g", "zz", " 0f", "0x0f"}) {
    EXPECT_EQ(from_hex(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace tavon
