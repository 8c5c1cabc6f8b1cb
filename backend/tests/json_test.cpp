/*
 * Pins how JSON text is accepted or refused, using small documents and generated deep ones. Parse
 * results are reduced to a plain string so success and the exact error wording go through one
 * comparison. Duplicate keys are checked on parsed values, while the top-level lookup runs on raw
 * text, even text too deep or truncated to parse.
 */
#include "json.hpp"

#include <gtest/gtest.h>

namespace tavon {
namespace {

std::string nested(std::size_t depth, std::string_view inner = "") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

// Yields "parsed" on success, otherwise the error's description.
std::string failure_of(std::string_view text) {
  auto parsed = parse_json(text);
  return parsed ? "parsed" : parsed.error().description();
}

TEST(ParseJsonTest, RefusesNestingPastTheBoundAndAnyNulByte) {
  EXPECT_EQ(failure_of(nested(kMaxJsonDepth)), "parsed");
  // The object counts as a level too: 1 + 127 arrays reaches 128 exactly.
  EXPECT_EQ(failure_of("{\"a\":" + nested(kMaxJsonDepth - 1) + "}"), "parsed");
  EXPECT_EQ(failure_of(nested(kMaxJsonDepth + 1)), "nesting deeper than 128 levels");
  // Far past the bound: refused without building (or later copying) the document.
  EXPECT_EQ(failure_of("{\"args\":" + nested(200000) + "}"), "nesting deeper than 128 levels");

  using namespace std::string_literals;
  // The reader would otherwise stop at the NUL and trust the first half.
  EXPECT_EQ(failure_of("{\"a\":1}\0{\"b\":2}"s), "NUL byte in JSON text at line 1 column 8");
  // Columns restart after the newline and count from 1. The s suffix keeps the bytes after the
  // NUL.
  EXPECT_EQ(failure_of("{\n\"a\":\"x\0y\"}"s), "NUL byte in JSON text at line 2 column 7");
}

TEST(ParseJsonTest, FindsRepeatedKeysAtAnyDepth) {
  EXPECT_FALSE(holds_duplicate(parse_json(R"({"a":[{"b":1},{"c":{"d":2}}]})").value()));
  EXPECT_TRUE(holds_duplicate(parse_json(R"({"a":[{"b":1},{"c":{"d":2,"d":3}}]})").value()));
  EXPECT_TRUE(holds_duplicate(parse_json(R"({"a":1,"a":2})").value()));
}

TEST(TopLevelStringTest, ReadsOnlyAnUnambiguousTopLevelString) {
  struct Case {
    std::string text;
    // Empty when id is missing, repeated, not a string, unterminated, or not in a top-level
    // object.
    std::optional<std::string> id;
  };
  const Case cases[] = {
      {R"({"id":"k:1","args":)" + nested(200000) + "}", "k:1"},
      {R"({"id":"k:2","args":[1,)", "k:2"},  // cut short after the id
      {R"({"args":{"id":"inner"},"id":"k:3"})", "k:3"},
      {R"({"args":{"id":"inner"}})", std::nullopt},
      {R"({"id":"k:4","id":"k:5"})", std::nullopt},
      {R"({"id":7})", std::nullopt},
      {R"({"id":["k:6"]})", std::nullopt},
      {R"(["id","k:7"])", std::nullopt},
      {R"("id")", std::nullopt},
      {R"({"id":"k:8)", std::nullopt},
  };
  // The first case exceeds 400,000 characters, so failure output shows only a prefix.
  for (const Case& c : cases)
    EXPECT_EQ(top_level_string(c.text, "id"), c.id) << c.text.substr(0, 40);
}

}  // namespace
}  // namespace tavon
