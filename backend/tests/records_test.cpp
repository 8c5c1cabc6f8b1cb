/*
 * Feeds JSON documents to the manifest and install-state decoders and checks the decoded fields as
 * well as the exact error text. Many manifest cases start from one valid text, which a helper
 * parses afresh and changes at a single JSON pointer, so that an error can be put down to that one
 * change. The encoders are checked in the other direction, by round trip or by comparing compact
 * text. The last tests cover the JSON layer underneath: the position a parse failure reports and
 * what can be written as UTF-8. The tests share no mutable state and can run in any order.
 */
#include <gtest/gtest.h>

#include "install/records.hpp"

namespace tavon {
namespace {

// The mac size is 2^64 - 1, the largest u64, so a decoder that went through a signed or floating
// type would lose it. `linux` and `extra` serve as unknown keys, win64 is absent and patchNotesUrl
// is null. The repeated-key test searches this text for the quoted word port, so its spelling
// matters too.
const char* kManifest = R"({
  "project": "Demo", "channel": "dev", "latestVersion": "1.2.0", "buildId": "42",
  "releasedAt": "2025-03-01T08:15:30Z",
  "client": {
    "mac": {"downloadUrl": "https://cdn/Demo.zip", "sha256": "AB", "sizeBytes": 18446744073709551615,
            "executable": "Demo.app"},
    "linux": {"anything": true}
  },
  "server": {"name": "Main", "host": "play.example", "port": 7777},
  "patchNotesUrl": null, "extra": [1, 2]
})";

// Parses the text on each call, so no case sees another's change. Assigning through the pointer
// creates the last member when it is absent, as for /client/mac/patches. The pointer has to name
// an object member, because the removal passes its last token as a key.
Json manifest_with(const std::string& pointer, std::optional<Json> value) {
  Json doc = parse_json(kManifest).value();
  Json::json_pointer where(pointer);
  if (value) {
    doc[where] = *value;
  } else {
    // For /server the parent pointer is the root and back() is `server`, so the key is erased from
    // the top object.
    doc[where.parent_pointer()].erase(where.back());
  }
  return doc;
}

TEST(ManifestDecodingTest, DecodesAndIgnoresUnknownKeys) {
  auto manifest = decode_manifest(parse_json(kManifest).value());
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->build_id, "42");
  EXPECT_EQ(manifest->client.mac->size_bytes, 18446744073709551615ull);
  // An absent member and an explicit null both decode to an empty optional: win64 is the first
  // case, patchNotesUrl the second.
  EXPECT_FALSE(manifest->client.win64);
  EXPECT_FALSE(manifest->patch_notes_url);
  EXPECT_EQ(manifest->server, (ServerInfo{"Main", "play.example", 7777}));
}

// Patches only ever save a download: a list the launcher cannot read leaves the archive,
// never a manifest it refuses; each patch it can read is kept, with members it does not
// know ignored, as a launcher from before patches ignores the whole member.
TEST(ManifestDecodingTest, PatchesAreReadWhereTheyCanBeAndNeverRefuseTheManifest) {
  Json good{{"from", "1.1.0"}, {"fromBuildId", "41"}, {"url", "https://cdn/p.patch"},
            {"sha256", "CD"}, {"sizeBytes", 12u}, {"future", {1}}};
  // In the second row four entries leave two: the object with a numeric `from` and the bare text
  // are dropped, and the good entries on either side of them stay.
  const std::pair<Json, std::size_t> cases[] = {
      {Json::array({good}), 1},
      {Json::array({good, Json{{"from", 2}}, "text", good}), 2},
      {Json("not a list"), 0},
      {Json::object(), 0},
  };
  for (const auto& [patches, kept] : cases) {
    SCOPED_TRACE(patches.dump());
    auto manifest = decode_manifest(manifest_with("/client/mac/patches", patches));
    ASSERT_TRUE(manifest) << manifest.error();
    ASSERT_EQ(manifest->client.mac->patches.size(), kept);
    // The rows that keep nothing have no element 0 to look at.
    if (kept) {
      EXPECT_EQ(manifest->client.mac->patches[0].from_build_id, "41");
      EXPECT_EQ(manifest->client.mac->patches[0].size_bytes, 12u);
      EXPECT_FALSE(manifest->client.mac->patches[0].written_bytes);
    }
  }
  // Written only where there is one: a manifest without patches is as it always was.
  auto plain = decode_manifest(parse_json(kManifest).value());
  EXPECT_FALSE(encode_manifest(*plain)["client"]["mac"].contains("patches"));
}

TEST(ManifestDecodingTest, RejectsWithTheDecoderMessage) {
  struct Case {
    std::string pointer;
    std::optional<Json> value;  // nullopt: remove the key
    std::string message;
  };
  // 65536 is one above the largest u16, and -1 is below the u64 range, so both are invalid values.
  // 1.0 is a whole number but is refused by its JSON type. A null server is a type error, while a
  // removed one is a missing field.
  const std::vector<Case> cases = {
      {"/buildId", Json(42), "invalid type: integer `42`, expected a string"},
      {"/server", Json(nullptr), "invalid type: null, expected struct ServerInfo"},
      {"/server", std::nullopt, "missing field `server`"},
      {"/server/port", Json(65536), "invalid value: integer `65536`, expected u16"},
      {"/client/mac/sizeBytes", Json(-1), "invalid value: integer `-1`, expected u64"},
      {"/client/mac/sizeBytes", Json(1.0), "invalid type: floating point `1.0`, expected u64"},
      {"/client/win64", Json::object({{"downloadUrl", "x"}, {"sha256", "y"}, {"executable", "z"}}),
       "missing field `sizeBytes`"},
      {"/client", Json::array(), "invalid type: sequence, expected struct ClientBuilds"},
      {"/channel", Json("x"), ""},  // control row: still decodes
  };
  for (const auto& c : cases) {
    auto decoded = decode_manifest(manifest_with(c.pointer, c.value));
    // The control row shows that a change made through manifest_with does not by itself cause a
    // refusal.
    if (c.message.empty()) {
      EXPECT_TRUE(decoded) << c.pointer;
    } else {
      ASSERT_FALSE(decoded) << c.pointer;
      EXPECT_EQ(decoded.error(), c.message) << c.pointer;
    }
  }
}

// The release tools write what the launcher reads: every field survives the round trip.
TEST(ManifestDecodingTest, EncodedManifestDecodesToTheSameDocument) {
  auto build = [](const std::string& name) {
    return Json{{"downloadUrl", "https://cdn/" + name + ".zip"},
                {"sha256", std::string(64, 'a')},
                {"sizeBytes", 18446744073709551615u},
                {"executable", name + ".app"}};
  };
  // feedbackUrl is null on purpose: whole documents are compared, so the encoder has to write the
  // null and may not drop the key.
  const Json document{
      {"project", "Demo"},
      {"channel", "dev"},
      {"latestVersion", "1.2.0"},
      {"buildId", "42"},
      {"releasedAt", "2025-03-01T08:15:30Z"},
      {"client", {{"win64", build("Win")}, {"mac", build("Mac")}}},
      {"server", {{"name", "Main"}, {"host", "play.example"}, {"port", 7777u}}},
      {"patchNotesUrl", "https://notes"},
      {"feedbackUrl", nullptr},
      {"knownIssuesUrl", "https://issues"},
  };
  auto manifest = decode_manifest(document);
  ASSERT_TRUE(manifest.has_value()) << manifest.error();
  EXPECT_EQ(encode_manifest(*manifest), document);
}

TEST(ManifestDecodingTest, BuildIdStringAndMissingFieldsInFieldOrder) {
  EXPECT_TRUE(decode_manifest(manifest_with("/buildId", Json("42"))));
  // An empty object lacks all the required fields, and the error names just the first of them.
  EXPECT_EQ(decode_manifest(Json::object()).error(), "missing field `project`");
  EXPECT_EQ(decode_manifest(Json("text")).error(),
            "invalid type: string \"text\", expected struct Manifest");
}

// Parsing has to succeed although a key is repeated, since value() is called on its result; the
// error comes from decode_manifest, which can name the field.
TEST(ManifestDecodingTest, RepeatedKeysAreErrorsAtAnyDepth) {
  auto top = R"({"project":"a","project":"b"})";
  // Replaces the six characters of the quoted key, leaving the colon and number after it in place,
  // so the text becomes "port": 1, "port": 7777.
  auto nested = std::string(kManifest).replace(std::string(kManifest).find("\"port\""), 6,
                                               "\"port\": 1, \"port\"");
  EXPECT_EQ(decode_manifest(parse_json(top).value()).error(), "duplicate field `project`");
  EXPECT_EQ(decode_manifest(parse_json(nested).value()).error(), "duplicate field `port`");
}

TEST(InstallStateDecodingTest, OptionalsMayBeAbsentAndOffsetsBecomeUtc) {
  auto state = decode_install_state(parse_json(R"({
    "channel": "dev", "manifestUrl": "u", "installedVersion": "1", "installedBuildId": "2",
    "installedAt": "2025-01-01T09:00:00+09:00", "installPath": "/x", "executable": "e",
    "fromTheFuture": 1})")
                                        .value());
  ASSERT_TRUE(state) << state.error();
  EXPECT_FALSE(state->server);
  EXPECT_FALSE(state->last_checked);
  // 09:00 at +09:00 is 00:00 UTC on the same day. Absent optionals are written as null, and
  // `fromTheFuture` is not carried over. Comparing text also fixes the order of the members.
  EXPECT_EQ(dump_compact(encode_install_state(*state)).value(),
            R"({"channel":"dev","manifestUrl":"u","installedVersion":"1","installedBuildId":"2",)"
            R"("installedAt":"2025-01-01T00:00:00Z","installPath":"/x","executable":"e",)"
            R"("server":null,"lastChecked":null,"lastError":null})");
}

// Both texts are well-formed dates, so the refusal is about range. A 64-bit count of nanoseconds
// since 1970, for example, reaches from about 1677 to 2262 and holds neither of them.
TEST(InstallStateDecodingTest, DatesBeyondTheClockAreInvalidValues) {
  const std::pair<std::string, std::string> cases[] = {
      {"installedAt", "9999-12-31T23:59:59Z"},
      {"lastChecked", "1600-01-01T00:00:00Z"},
  };
  for (const auto& [key, text] : cases) {
    Json doc = parse_json(R"({
      "channel": "dev", "manifestUrl": "u", "installedVersion": "1", "installedBuildId": "2",
      "installedAt": "2025-01-01T00:00:00Z", "installPath": "/x", "executable": "e"})")
                   .value();
    // Overwrites installedAt in the first case and adds lastChecked, which the base text lacks, in
    // the second.
    doc[key] = text;
    auto state = decode_install_state(doc);
    ASSERT_FALSE(state) << key;
    EXPECT_EQ(state.error(),
              "invalid value: string \"" + text + "\", expected an RFC 3339 date-time");
  }
}

TEST(JsonTest, ParseFailuresCarryTheirPosition) {
  // On the second line `2` is column 1 and the first comma column 2; the second comma, where a
  // value should stand, is column 3.
  auto failure = parse_json("[1,\n2,,3]").error();
  ASSERT_TRUE(failure.position);
  EXPECT_EQ(failure.position->first, 2u);
  EXPECT_TRUE(failure.description().ends_with(" at line 2 column 3")) << failure.description();
  EXPECT_FALSE(parse_json("").has_value());
}

TEST(JsonTest, StringsThatAreNotUtf8CannotBeWritten) {
  // The byte 0xFF cannot occur in UTF-8, so the writer returns a failure. Valid text beyond ASCII
  // is written as it is, and only the quote, backslash and tab are escaped.
  EXPECT_FALSE(dump_pretty(Json{{"installPath", std::string("/x/\xff")}}).has_value());
  EXPECT_EQ(dump_compact(Json{{"k", "quote\" back\\ tab\t 한"}}).value(),
            "{\"k\":\"quote\\\" back\\\\ tab\\t 한\"}");
}

}  // namespace
}  // namespace tavon
