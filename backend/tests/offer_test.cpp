/*
 * Checks which action is offered for a manifest and an install record, and the text a user reads
 * for it. decide_offer takes both as parsed JSON with a platform key, and describe_offer turns its
 * result into one line. The rules have an order: without a truthy entry for the platform nothing
 * else matters, then a missing install means Install, and only then do the build ids choose
 * between Play and Update.
 */
#include <gtest/gtest.h>

#include "cli/offer.hpp"

namespace tavon::cli {
namespace {

// Both inputs are JSON texts; "null" as the install means that nothing is installed.
struct OfferCase {
  const char* name;
  const char* manifest;
  const char* install;
  Offer expected;
};

constexpr const char* kInstalled42 = R"({"installedVersion":"1.0.0","installedBuildId":"42"})";
const Offer kUnsupported{OfferKind::Unsupported, "", ""};

TEST(OfferTest, FollowsThePagesRulesInOrder) {
  // Build ids are tested for equality, not order, so a manifest at 41 against an installed 42
  // still gives Update, from 1.0.0 back to 0.9.0. The versions are only for display: equal ids
  // give Play even when they differ. A missing latestVersion is shown as a dash.
  const OfferCase cases[] = {
      {"no client", R"({"buildId":"42"})", "null", kUnsupported},
      {"no entry for the platform, even when installed",
       R"({"buildId":"42","client":{"win64":{}}})", kInstalled42, kUnsupported},
      {"null entry", R"({"client":{"mac":null}})", "null", kUnsupported},
      {"false entry", R"({"client":{"mac":false}})", "null", kUnsupported},
      {"zero entry", R"({"client":{"mac":0}})", "null", kUnsupported},
      {"empty string entry", R"({"client":{"mac":""}})", "null", kUnsupported},
      {"client not an object", R"({"client":"mac"})", "null", kUnsupported},
      {"manifest not an object", R"([{"client":{"mac":{}}}])", "null", kUnsupported},
      {"an empty object is truthy",
       R"({"client":{"mac":{}}})",
       "null",
       {OfferKind::Install, "", ""}},
      {"same build id, other versions",
       R"({"buildId":"42","latestVersion":"2.0.0","client":{"mac":{}}})",
       kInstalled42,
       {OfferKind::Play, "", ""}},
      {"installed build newer than the manifest's",
       R"({"buildId":"41","latestVersion":"0.9.0","client":{"mac":{}}})",
       kInstalled42,
       {OfferKind::Update, "1.0.0", "0.9.0"}},
      {"a number is not the same build id as a string",
       R"({"buildId":42,"latestVersion":"1.0.0","client":{"mac":{}}})",
       kInstalled42,
       {OfferKind::Update, "1.0.0", "1.0.0"}},
      {"numbers compare by value",
       R"({"buildId":42.0,"client":{"mac":{}}})",
       R"({"installedBuildId":42})",
       {OfferKind::Play, "", ""}},
      {"a manifest without a build id",
       R"({"client":{"mac":{}}})",
       kInstalled42,
       {OfferKind::Update, "1.0.0", "—"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decide_offer(Json::parse(c.manifest), Json::parse(c.install), "mac"), c.expected)
        << c.name;
  }
}

TEST(OfferTest, DescribesEachOfferAsACommandLineUserReadsIt) {
  EXPECT_EQ(describe_offer({OfferKind::Install, "", ""}, "mac"), "Install");
  EXPECT_EQ(describe_offer({OfferKind::Update, "1.0.0", "1.1.0"}, "mac"), "Update 1.0.0 → 1.1.0");
  EXPECT_EQ(describe_offer({OfferKind::Play, "", ""}, "mac"), "Play");
  EXPECT_EQ(describe_offer({OfferKind::Unsupported, "", ""}, "other"),
            "Unsupported (no build for other)");
}

}  // namespace
}  // namespace tavon::cli
