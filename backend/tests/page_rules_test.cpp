// launcher-cli repeats three of the page's rules: the offer, the size texts and the phase
// labels. Both the page tests and these read the same cases, tests/page/rules.json, so a
// rule changed on one side only fails one of them.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "cli/offer.hpp"
#include "cli/progress_bar.hpp"
#include "support/fixtures.hpp"

namespace tavon::cli {

// Failures name the offer as the terminal words it.
static void PrintTo(const Offer& offer, std::ostream* out) {
  *out << describe_offer(offer, "{platform}");
}

namespace {

// The file is parsed once, on first use, and the returned reference stays valid until the program
// ends, so the tests can hold on to parts of it.
const Json& rules() {
  static const Json parsed = [] {
    // An unreadable file fails the expectation with its path and then parses as an empty object,
    // so the caller's at() throws for a missing key instead of the parser failing on empty text.
    std::string text = test::read_text(TAVON_PAGE_RULES);
    EXPECT_FALSE(text.empty()) << "cannot read " << TAVON_PAGE_RULES;
    return Json::parse(text.empty() ? "{}" : text);
  }();
  return parsed;
}

// An expected text that differs between the page and the terminal names each side's own.
std::string ours(const Json& expected) {
  return expected.is_object() ? expected.at("cli").get<std::string>() : expected.get<std::string>();
}

// Replaces the first {key} only, and returns a text without the slot unchanged. With "from" and
// "1.0.0", "{from} to {to}" becomes "1.0.0 to {to}".
std::string fill(std::string text, std::string_view key, const std::string& value) {
  std::string slot = "{" + std::string(key) + "}";
  if (auto at = text.find(slot); at != std::string::npos) text.replace(at, slot.size(), value);
  return text;
}

// "play" and "refused-play" are one kind, but the name also picks the expected wording, so the two
// can read differently. An unknown name fails the expectation and carries on as Unsupported.
OfferKind kind_named(const std::string& name) {
  if (name == "install") return OfferKind::Install;
  if (name == "update") return OfferKind::Update;
  if (name == "play" || name == "refused-play") return OfferKind::Play;
  if (name == "refused-retry") return OfferKind::Retry;
  EXPECT_EQ(name, "unsupported");
  return OfferKind::Unsupported;
}

TEST(PageRulesTest, TheOfferIsThePagesAndWordedForATerminal) {
  const Json& offer = rules().at("offer");
  const Json& texts = offer.at("texts").at("cli");
  for (const Json& c : offer.at("cases")) {
    SCOPED_TRACE(c.at("name").get<std::string>());
    // A case may name its own platform; otherwise the shared one of the whole offer section
    // applies.
    std::string platform = c.value("platform", offer.at("platform").get<std::string>());
    std::string kind = c.at("offer").get<std::string>();
    Offer expected{kind_named(kind), "", "", std::nullopt};
    // Only an update carries versions. For other kinds both stay empty, so a decision that fills
    // them in fails the comparison.
    if (expected.kind == OfferKind::Update) {
      expected.installed_version = ours(c.at("from"));
      expected.latest_version = ours(c.at("to"));
    }
    Offer decided = decide_offer(c.at("manifest"), c.at("install"), platform, std::nullopt);
    EXPECT_EQ(decided, expected);
    std::string words = texts.at(kind).get<std::string>();
    words = fill(fill(fill(words, "platform", platform), "from", expected.installed_version), "to",
                 expected.latest_version);
    // The wording is made from the decided offer, not the expected one, so this covers the
    // decision and its text together.
    EXPECT_EQ(describe_offer(decided, platform), words);
  }
}

TEST(PageRulesTest, ARefusedManifestOffersTheInstalledBuildOrRetryAsOnThePage) {
  const Json& offer = rules().at("offer");
  const Json& refused = offer.at("refused");
  std::string platform = offer.at("platform").get<std::string>();
  // Each refusal is crossed with each case: the refusal must come through unchanged in the offer,
  // while the case alone settles between play and retry.
  for (const Json& refusal : refused.at("refusals")) {
    for (const Json& c : refused.at("cases")) {
      SCOPED_TRACE(refusal.get<std::string>() + " / " + c.at("name").get<std::string>());
      std::string kind = c.at("offer").get<std::string>();
      Offer decided =
          decide_offer(c.at("manifest"), c.at("install"), platform, refusal.get<std::string>());
      // The extra parentheses keep the commas inside the braces from splitting the macro's
      // arguments.
      EXPECT_EQ(decided, (Offer{kind_named(kind), "", "", refusal.get<std::string>()}));
      EXPECT_EQ(describe_offer(decided, platform), offer.at("texts").at("cli").at(kind));
    }
  }
}

TEST(PageRulesTest, SizesAndPhaseLabelsReadAsOnThePage) {
  for (const Json& c : rules().at("size")) {
    const Json& bytes = c.at("bytes");
    // JSON has no NaN, so a null in the cases stands for a size that is not a number.
    EXPECT_EQ(human_size(bytes.is_null() ? NAN : bytes.get<double>()), ours(c.at("text"))) << bytes;
  }
  for (const Json& c : rules().at("phase")) {
    EXPECT_EQ(phase_label(c.at("phase").get<std::string>()), ours(c.at("label"))) << c.at("phase");
  }
}

}  // namespace
}  // namespace tavon::cli
