#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utf8.hpp"

namespace tavon {
namespace {

TEST(Utf8Test, LossyTextAndUnicodeTrim) {
  struct Case {
    std::string bytes;
    std::string lossy;
  };
  for (const Case& c : std::vector<Case>{
           {"plain", "plain"},
           {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},  // a surrogate: three maximal parts
           {"\xf0\x9f\x98", "\uFFFD"},              // a cut sequence: one
           {"\xc0\xaf", "\uFFFD\uFFFD"},            // overlong
           {"a\xf4\x90\x80\x80z", "a\uFFFD\uFFFD\uFFFD\uFFFDz"},
           {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
       }) {
    EXPECT_EQ(utf8_lossy(c.bytes), c.lossy) << c.bytes;
    EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.lossy) << c.bytes;
  }
  EXPECT_EQ(trim_unicode_space("\u3000\u2029 \n x y\u00a0\u0085\t"), "x y");
  EXPECT_EQ(trim_unicode_space(" \u200b "), "\u200b");  // zero width space is not white space
  EXPECT_EQ(whole_sequences_prefix("ab\xe2\x82"), "ab");
  EXPECT_EQ(whole_sequences_prefix("ab\xe2\x82\xac"), "ab\xe2\x82\xac");
}

TEST(Utf8Test, FirstCodePoint) {
  struct Case {
    std::string bytes;
    char32_t value;
    std::size_t length;
  };
  const std::vector<Case> cases = {
      {"a", U'a', 1},
      {"\xC3\xA9x", U'\u00E9', 2},
      {"\xED\x95\x9C", U'\uD55C', 3},
      {"\xF0\x9F\x98\x80", U'\U0001F600', 4},
      {"\x80z", U'\uFFFD', 1},      // a stray continuation byte
      {"\xE2\x82", U'\uFFFD', 2},   // cut off at the end
      {"\xF0\x9Fz", U'\uFFFD', 2},  // cut off by a plain letter
  };
  for (const auto& c : cases) {
    auto point = first_code_point(c.bytes);
    EXPECT_EQ(point.value, c.value) << c.bytes;
    EXPECT_EQ(point.length, c.length) << c.bytes;
  }
}

}  // namespace
}  // namespace tavon
