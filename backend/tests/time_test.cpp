#include <gtest/gtest.h>

#include "time.hpp"

namespace tavon {
namespace {

TEST(TimestampTest, RoundTripsWithTheShortestExactFraction) {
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
      {"2262-04-11T00:00:00.999999999-10:00", "2262-04-11T10:00:00.999999999Z"},
      {"1677-09-22T00:00:00Z", "1677-09-22T00:00:00Z"},
  };
  for (const auto& [input, written] : cases) {
    auto parsed = parse_rfc3339(input);
    ASSERT_TRUE(parsed) << input;
    EXPECT_EQ(format_rfc3339(*parsed), written) << input;
  }
}

TEST(TimestampTest, RejectsTextThatIsNotADateTime) {
  for (const char* text :
       {"yesterday", "", "2025-02-30T00:00:00Z", "2025-03-01T08:15:30", "2025-03-01 08:15:30Z",
        "2025-03-01T24:00:00Z", "2025-03-01T08:15:30.Z", "2025-03-01T08:15:30Z ",
        "2025-3-01T08:15:30Z",
        // Beyond what a Timestamp holds (found by the fuzzer: it overflowed).
        "5470-01-01T00:00:00.123456789-23:59", "9999-12-31T23:59:59Z", "0000-01-01T00:00:00Z",
        "2262-04-12T00:00:00Z", "1677-09-21T00:00:00Z"}) {
    EXPECT_FALSE(parse_rfc3339(text)) << text;
  }
}

}  // namespace
}  // namespace tavon
