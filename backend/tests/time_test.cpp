/*
 * Checks two RFC 3339 parsers against one formatter. parse_rfc3339 keeps nanoseconds within a
 * narrow range of years, while parse_far_rfc3339 takes all years from 0000 to 9999 but keeps only
 * microseconds. Each test walks a table and prints the failing input.
 */
#include <gtest/gtest.h>

#include "time.hpp"

namespace tavon {
namespace {

TEST(TimestampTest, RoundTripsWithTheShortestExactFraction) {
  // Each pair is an input and its form in UTC. The fraction is written with 0, 3, 6 or 9 digits,
  // the fewest that lose nothing: seven digits, .1234567, become .123456700. The limits come from
  // a signed 64-bit count of nanoseconds around 1970, whose largest value is 9223372036.854775807
  // seconds.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2025-03-01T08:15:30Z", "2025-03-01T08:15:30Z"},
      {"2025-03-01T08:15:30.000Z", "2025-03-01T08:15:30Z"},
      {"2025-03-01T08:15:30.120Z", "2025-03-01T08:15:30.120Z"},
      {"2025-03-01T08:15:30.123456Z", "2025-03-01T08:15:30.123456Z"},
      {"2025-03-01T08:15:30.1234567Z", "2025-03-01T08:15:30.123456700Z"},
      {"2025-03-01T08:15:30.123456789Z", "2025-03-01T08:15:30.123456789Z"},
      {"2025-01-01T09:00:00+09:00", "2025-01-01T00:00:00Z"},
      {"2024-12-31T23:30:00-01:00", "2025-01-01T00:30:00Z"},
      {"2025-03-01t08:15:30z", "2025-03-01T08:15:30Z"},
      {"1969-12-31T23:59:59.5Z", "1969-12-31T23:59:59.500Z"},
      // The first and last instants the nanosecond clock holds, also reached by an offset.
      {"1677-09-21T00:12:43.145224192Z", "1677-09-21T00:12:43.145224192Z"},
      {"1677-09-20T23:12:43.145224192-01:00", "1677-09-21T00:12:43.145224192Z"},
      {"2262-04-11T23:47:16.854775807Z", "2262-04-11T23:47:16.854775807Z"},
      {"2262-04-12T00:47:16.854775807+01:00", "2262-04-11T23:47:16.854775807Z"},
  };
  for (const auto& [input, written] : cases) {
    auto parsed = parse_rfc3339(input);
    // ASSERT rather than EXPECT, because the next line dereferences the result.
    ASSERT_TRUE(parsed) << input;
    EXPECT_EQ(format_rfc3339(*parsed), written) << input;
  }
}

// Mixes malformed text with instants just out of range: .145224191 is one nanosecond before the
// first, and the last instant written with -00:01 lands a minute too late in UTC.
TEST(TimestampTest, RejectsTextThatIsNotADateTimeTheClockHolds) {
  for (const char* text :
       {"yesterday", "", "2025-02-30T00:00:00Z", "2025-03-01T08:15:30", "2025-03-01 08:15:30Z",
        "2025-03-01T24:00:00Z", "2025-03-01T08:15:30.Z", "2025-03-01T08:15:30Z ",
        "2025-3-01T08:15:30Z",
        // Well-formed, but beyond the clock: refused, never wrapped. The offset one was
        // found by the fuzzer.
        "9999-12-31T23:59:59Z", "0000-01-01T00:00:00Z", "1677-09-21T00:12:43.145224191Z",
        "2262-04-11T23:47:16.854775808Z", "2262-04-11T23:47:16.854775807-00:01",
        "5470-01-01T00:00:00.123456789-23:59"}) {
    EXPECT_FALSE(parse_rfc3339(text)) << text;
  }
}

// Far-off instants, such as a signed release's expiry: every year RFC 3339 can write, to
// the microsecond.
TEST(TimestampTest, FarInstantsCoverEveryFourDigitYear) {
  // Digits past the microsecond are cut, not rounded: rounding .999999999 up would carry the last
  // second of 9999 into a fifth digit of the year.
  const std::vector<std::pair<std::string, std::string>> accepted = {
      {"2300-01-01T00:00:00Z", "2300-01-01T00:00:00Z"},
      {"9999-12-31T23:59:59Z", "9999-12-31T23:59:59Z"},
      {"9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59.999999Z"},
      {"2262-04-11T23:47:16.854775808Z", "2262-04-11T23:47:16.854775Z"},
      {"9999-12-31T13:59:59-10:00", "9999-12-31T23:59:59Z"},
      {"2400-02-29T12:00:00Z", "2400-02-29T12:00:00Z"},
      {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z"},
      {"1969-12-31T23:59:59.5Z", "1969-12-31T23:59:59.500Z"},
  };
  for (const auto& [input, written] : accepted) {
    auto parsed = parse_far_rfc3339(input);
    ASSERT_TRUE(parsed) << input;
    EXPECT_EQ(format_rfc3339(*parsed), written) << input;
  }
  // 2300 has no 29 February, being divisible by 100 but not by 400, whereas 2400 above has one.
  for (const char* text :
       {"10000-01-01T00:00:00Z", "2300-02-29T00:00:00Z", "9999-12-31T24:00:00Z",
        "9999-13-01T00:00:00Z", "9999-12-31T23:59:59", "+9999-12-31T23:59:59Z", ""}) {
    EXPECT_FALSE(parse_far_rfc3339(text)) << text;
  }
}

}  // namespace
}  // namespace tavon
