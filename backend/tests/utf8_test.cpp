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

}  // namespace
}  // namespace tavon
