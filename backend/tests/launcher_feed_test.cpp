/*
 * Checks how launcher and system versions are compared and how a launcher feed survives encoding
 * and decoding. The comparisons give 1, 0 or -1, or no order at all when a text is not a version,
 * so equal and unreadable stay distinct. The decoding checks start from a valid encoded feed and
 * spoil one member at a time, which ties a refusal to that member.
 */
#include "update/launcher_feed.hpp"

#include <gtest/gtest.h>

namespace tavon {
namespace {

TEST(LauncherFeedTest, VersionsOrderAsReleasesDo) {
  struct Case {
    const char* a;
    const char* b;
    std::optional<int> order;
  };
  const Case cases[] = {
      {"0.0.10", "0.0.9", 1},  // by number, not by text
      {"1.0.0", "0.99.99", 1},
      {"1.2.3", "1.2.3", 0},
      {"1.2.3+build.7", "1.2.3", 0},
      {"1.0.0-rc.1", "1.0.0", -1},
      {"1.0.0-rc.2", "1.0.0-rc.10", -1},
      {"1.0.0-alpha", "1.0.0-1", 1},  // words after numbers
      {"1.0.0-rc", "1.0.0-rc.1", -1},
      {"1.0", "1.0.0", std::nullopt},
      {"01.0.0", "1.0.0", std::nullopt},
      {"1.0.0-", "1.0.0", std::nullopt},
      {"1.0.x", "1.0.0", std::nullopt},
      {"", "1.0.0", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
    if (c.order) {
      // Swapping the sides has to flip the sign: 0.0.9 against 0.0.10 gives -1.
      EXPECT_EQ(compare_versions(c.b, c.a), -*c.order) << c.b << " vs " << c.a;
    }
  }
  // Unlike launcher versions, system versions may leave out parts, which then count as 0: "12"
  // equals "12.0.0".
  EXPECT_EQ(compare_system_versions("12.6.1", "12"), 1);
  EXPECT_EQ(compare_system_versions("12", "12.0.0"), 0);
  EXPECT_EQ(compare_system_versions("11.7", "12.0"), -1);
  EXPECT_EQ(compare_system_versions("12.x", "12"), std::nullopt);
  EXPECT_EQ(compare_system_versions("13.x", "12"), std::nullopt) << "read whole before compared";
  EXPECT_EQ(compare_system_versions("12.", "0"), std::nullopt);
}

TEST(LauncherFeedTest, DecodesItsMembersAndRefusesWhatIsNoVersion) {
  LauncherFeed feed{"Tavon",
                    "mac",
                    "0.1.0",
                    "https://cdn.example/launcher/Tavon_0.1.0_mac.zip",
                    std::string(64, 'a'),
                    1234,
                    "12.0"};
  auto json = encode_launcher_feed(feed);
  json["sequence"] = 3;  // the envelope is not the feed's business
  auto decoded = decode_launcher_feed(json);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->version, "0.1.0");
  EXPECT_EQ(decoded->size_bytes, 1234u);

  // Each value is well-formed JSON, so the refusal comes from the member's own rule; a size, for
  // instance, cannot be negative.
  for (auto [key, value] : {std::pair<const char*, Json>{"version", "latest"},
                            {"minimumSystemVersion", "twelve"},
                            {"sizeBytes", -1}}) {
    auto bad = encode_launcher_feed(feed);
    bad[key] = value;
    EXPECT_FALSE(decode_launcher_feed(bad)) << key;
  }
  auto missing = encode_launcher_feed(feed);
  missing.erase("sha256");
  EXPECT_EQ(decode_launcher_feed(missing).error(), "missing field `sha256`");
}

}  // namespace
}  // namespace tavon
