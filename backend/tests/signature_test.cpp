/*
 * Tests the path from a manifest's JSON to an accepted or refused release. The first tests pin the
 * building blocks: the canonical JSON that gets signed, strict base64 and the reading of public
 * keys. SignedManifest then checks signatures, expiry and sequence in memory against a fixed time.
 * SignedInstall drives the launcher's commands with a local file server, where each accepted
 * install raises a recorded sequence that later manifests are measured against. That record lives
 * in the app data folder, so the order of installs within a test matters.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <future>

#include "canonical_json.hpp"
#include "commands.hpp"
#include "install/job.hpp"
#include "install/signature.hpp"
#include "signing.hpp"
#include "support/archives.hpp"
#include "support/fixtures.hpp"
#include "support/http_fixture.hpp"

namespace tavon::test {
namespace {

namespace fs = std::filesystem;
using release::SigningKey;
using namespace std::chrono_literals;

TEST(CanonicalJson, WritesTheOneAgreedFormOrRefuses) {
  // One input text and what canonical_json must make of it. The "!" mark cannot clash with a real
  // result, since the expected texts here begin with a brace or a bracket.
  struct Case {
    std::string input;
    std::string canonical;  // "!" + the start of the reason when it must fail
  };
  // The integer bound is inclusive on both sides: 9007199254740992 is 2^53 and passes, one more is
  // refused. 1.0 and 1e3 are refused although their values are whole, so the way a number is
  // written counts. In the sorting case U+1F600 starts with unit D83D, below FB33; sorting by
  // UTF-8 bytes would reverse the two, as F0 comes after EF.
  const Case cases[] = {
      {R"( { "b" : [ 1 , true , null ] , "a" : { "d" : false , "c" : "x" } } )",
       R"({"a":{"c":"x","d":false},"b":[1,true,null]})"},
      // Keys sort by UTF-16 code units: U+1F600 (a surrogate pair) before U+FB33.
      {R"({"\ufb33":1,"\ud83d\ude00":2,"\u20ac":3,"\u00f6":4,"\u0080":5,"1":6,"\r":7})",
       "{\"\\r\":7,\"1\":6,\"\u0080\":5,\"ö\":4,\"€\":3,\"😀\":2,\"דּ\":1}"},
      // Only the quotation mark, the backslash and control characters are escaped, with
      // their short forms where they have one; the rest is UTF-8 as it is.
      {R"(["\u0000\u001f\"\\\/\b\f\n\r\t\u007f\u2028é서버"])",
       "[\"\\u0000\\u001f\\\"\\\\/\\b\\f\\n\\r\\t\x7f\u2028é서버\"]"},
      {R"([0,-0,-12,9007199254740992,-9007199254740992])",
       "[0,0,-12,9007199254740992,-9007199254740992]"},
      {R"({})", "{}"},
      {R"([9007199254740993])", "!an integer is beyond 2^53"},
      {R"([-9007199254740993])", "!an integer is beyond 2^53"},
      {R"({"a":[1.5]})", "!a number has a fraction"},
      {R"([1e3])", "!a number has a fraction"},
      {R"([1.0])", "!a number has a fraction"},
      {R"({"a":1,"a":2})", "!a key is repeated"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_json(c.input);
    // Parsing has to succeed for the refused inputs too, the repeated key included. The refusal is
    // canonical_json's job, so the parsed value must still let it see a repeated key or a fraction
    // written as 1.0.
    ASSERT_TRUE(parsed) << c.input;
    auto canonical = canonical_json(*parsed);
    if (c.canonical.starts_with('!')) {
      ASSERT_FALSE(canonical) << c.input;
      EXPECT_TRUE(canonical.error().starts_with(c.canonical.substr(1))) << canonical.error();
    } else {
      ASSERT_TRUE(canonical) << c.input << ": " << canonical.error();
      EXPECT_EQ(*canonical, c.canonical) << c.input;
    }
  }
  // Built directly instead of parsed, so canonical_json itself has to notice the bad text: the
  // byte FF never occurs in UTF-8.
  EXPECT_FALSE(canonical_json(Json("bad \xff UTF-8")));
}

TEST(Base64, DecodesOnlyTheStrictForm) {
  // These cover zero, one, two and three bytes, then the two non-alphanumeric characters. Encoding
  // the result again must give the same text, which makes the accepted form unique.
  for (std::string_view text : {"", "QQ==", "QUI=", "QUJD", "/+/+"}) {
    auto decoded = decode_base64(text);
    ASSERT_TRUE(decoded) << text;
    EXPECT_EQ(encode_base64(*decoded), text);
  }
  // QR== is the subtle one. Q is 010000 and R is 010001, so a lax decoder yields the byte 41 just
  // as for QQ== and drops the leftover bits 0001; the strict form requires them to be zero. The
  // others have a wrong length or padding, a space, or a character of the URL-safe alphabet.
  for (std::string_view text : {"Q", "QQ=", "QQ", "QR==", "Q===", "QQ==QQ==", "QU I", "QUJ-"}) {
    EXPECT_FALSE(decode_base64(text)) << text;
  }
}

// Generates a fresh pair on each call, so a test can also use it for a key that the launcher was
// never given.
SigningKey new_key() {
  auto key = SigningKey::generate();
  EXPECT_TRUE(key) << key.error();
  return *key;
}

// Takes the public half through its PEM text, the form in which SignedInstall's configuration
// holds keys. Both sides must derive the same id, because a signature entry is matched to a
// built-in key by `keyid`; a difference would make good signatures look like a stranger's.
ReleaseKey public_of(const SigningKey& key) {
  auto parsed = parse_release_key(key.public_pem());
  EXPECT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->id, key.key_id());
  return *parsed;
}

// Adds a signature by `key` over `content` as it is, whatever it holds.
Json signed_as_is(Json content, const SigningKey& key) {
  // The signature is computed before `signatures` is added, so it covers the content without that
  // member. Unlike sign_manifest, this helper takes content with a missing or malformed expiresAt
  // or sequence, which lets a test reach the checks behind a valid signature.
  auto signature = key.sign(canonical_json(content).value()).value();
  content["signatures"] =
      Json::array({{{"keyid", key.key_id()}, {"sig", encode_base64(signature)}}});
  return content;
}

// A fixed present and an already accepted sequence, passed to the check as arguments, so the
// in-memory cases depend on neither the clock nor a file.
const Timestamp kNow = parse_rfc3339("2026-06-01T12:00:00Z").value();
constexpr std::uint64_t kAccepted = 5;

// Builds the unsigned content. Its non-ASCII name, the U+2028 in a link and the nulls take the
// canonical form through more than plain text. Keep each string non-empty: the test that changes
// one character edits the last byte of each.
Json release_content(std::string url = "https://cdn.example/Demo_1.0.0_mac.zip",
                     std::string digest = std::string(64, 'a')) {
  return Json{
      {"project", "Demo"},
      {"channel", "dev"},
      {"latestVersion", "1.0.0"},
      {"buildId", "b1"},
      {"releasedAt", "2026-05-30T08:00:00Z"},
      {"client",
       {{"mac",
         {{"downloadUrl", url},
          {"sha256", digest},
          {"sizeBytes", 1234u},
          {"executable", "Demo.app"}}},
        {"win64", nullptr}}},
      {"server", {{"name", "Serveur « Nord » 서버 😀"}, {"host", "127.0.0.1"}, {"port", 7777u}}},
      {"patchNotesUrl", "https://notes.example/\u2028"},
      {"feedbackUrl", nullptr},
      {"knownIssuesUrl", nullptr},
  };
}

class SignedManifest : public testing::Test {
 protected:
  // By default the result passes: sequence 7 is above the accepted 5, and the expiry is a month
  // after kNow. A case then overrides just the value it is about.
  Json sign(const SigningKey& key, std::uint64_t sequence = 7,
            Timestamp expires = parse_rfc3339("2026-07-01T00:00:00Z").value()) {
    return release::sign_manifest(release_content(), key, expires, sequence).value();
  }
  Result<SignedRelease> check(const Json& manifest) {
    return check_signed_release(manifest, built_in, kNow, kAccepted);
  }

  // The keys must be declared before `built_in`, whose initializer reads them, as members are
  // initialized in declaration order. `stranger` is left out of that list on purpose of being
  // unknown to the check.
  SigningKey studio = new_key(), second = new_key(), stranger = new_key();
  std::vector<ReleaseKey> built_in{public_of(studio), public_of(second)};
};

TEST_F(SignedManifest, AcceptsOnlyAFreshManifestSignedByABuiltInKey) {
  // Takes the manifest by value and returns the changed copy, so `good` stays intact for the cases
  // that follow.
  auto with = [](Json manifest, auto change) {
    change(manifest);
    return manifest;
  };
  const Json good = sign(studio);
  // A genuine signature over the same content, expiry and sequence as `good`, so what sets it
  // apart is the key alone.
  auto stranger_signature = sign(stranger)["signatures"][0];
  auto beside_good = [&](Json entry) {
    // Places the entry after the studio's, while the stranger's signature case inserts its entry
    // in front. Together they show that a foreign entry on either side does not hide the good one.
    return with(good, [&](Json& m) { m["signatures"].push_back(entry); });
  };
  // Well-formed base64, so its length is what disqualifies it as a P-256 signature.
  const std::string long_signature = encode_base64(std::vector<unsigned char>(512, 0x30));
  // Writes the expiry as text, so a date that no Timestamp can hold can still be signed: 2300 is
  // divisible by 100 but not by 400 and has no 29 February. The accepted years lie beyond 2262,
  // where a signed 64-bit count of nanoseconds since 1970 runs out.
  auto expiring = [&](std::string expires_at) {
    return signed_as_is(with(release_content(),
                             [&](Json& m) {
                               m["sequence"] = 7;
                               m["expiresAt"] = expires_at;
                             }),
                        studio);
  };
  struct Case {
    std::string name;
    Json manifest;
    std::string refusal;  // "" when accepted
  };
  // Limits come in pairs: an expiry equal to kNow passes and one second earlier fails, sequence 5
  // passes and 4 fails. The last case changes a signed number, yet its reason is not a mismatch:
  // 9007199254740993 is 2^53 + 1, so no canonical form exists to hold the signature against.
  const Case cases[] = {
      {"signed by the studio's key", good, ""},
      {"signed by the second built-in key", sign(second), ""},
      {"a stranger's signature beside the studio's",
       with(good,
            [&](Json& m) { m["signatures"].insert(m["signatures"].begin(), stranger_signature); }),
       ""},
      {"members in another order",
       with(good,
            [](Json& m) {
              // Re-inserts the members from last to first. The signature is over the canonical
              // form, which sorts keys, so the order of insertion must not decide the outcome.
              Json reordered = Json::object();
              for (auto it = m.rbegin(); it != m.rend(); ++it) reordered[it.key()] = *it;
              m = reordered;
            }),
       ""},
      {"the sequence already accepted (a reinstall)", sign(studio, kAccepted), ""},
      {"expiring this very instant", sign(studio, 7, kNow), ""},
      // Another key's entry is not ours to judge, whatever its `sig` holds.
      {"a 512-byte signature by another key beside the studio's",
       beside_good({{"keyid", stranger.key_id()}, {"sig", long_signature}}), ""},
      {"another key's `sig` not base64 beside the studio's",
       beside_good({{"keyid", stranger.key_id()}, {"sig", "not base64!"}}), ""},
      {"expiring in 2300", expiring("2300-01-01T00:00:00Z"), ""},
      {"expiring at the last second of 9999", expiring("9999-12-31T23:59:59Z"), ""},

      {"signatures removed", with(good, [](Json& m) { m.erase("signatures"); }),
       "the manifest is not signed"},
      {"signatures emptied", with(good, [](Json& m) { m["signatures"] = Json::array(); }),
       "malformed manifest signature: `signatures` is empty"},
      {"signatures not a list", with(good, [](Json& m) { m["signatures"] = m["signatures"][0]; }),
       "malformed manifest signature: `signatures` is not a list"},
      {"signature truncated",
       with(good,
            [](Json& m) {
              auto sig = m["signatures"][0]["sig"].get<std::string>();
              // Eight characters are two whole base64 groups, so the remainder still decodes and
              // the refusal comes from the signature comparison, not from the base64 check.
              m["signatures"][0]["sig"] = sig.substr(0, sig.size() - 8);
            }),
       "the manifest's signature does not match its content"},
      {"signature not base64",
       with(good, [](Json& m) { m["signatures"][0]["sig"] = "not base64!"; }),
       "malformed manifest signature: a signature's `sig` is not a base64 signature"},
      {"a built-in key's signature of 512 bytes",
       with(good, [&](Json& m) { m["signatures"][0]["sig"] = long_signature; }),
       "malformed manifest signature: a signature's `sig` is not a base64 signature"},
      {"another key's entry without a `sig`", beside_good({{"keyid", stranger.key_id()}}),
       "malformed manifest signature: a signature's `sig` is not a base64 signature"},
      {"expiring on a day 2300 does not have", expiring("2300-02-29T00:00:00Z"),
       "the manifest's expiresAt is not an RFC 3339 time"},
      {"key id in capitals",
       with(good,
            [&](Json& m) {
              // The capitals spell the same hexadecimal value, but ids are compared in one form,
              // so this counts as malformed and not as an unknown key.
              std::string id = studio.key_id();
              for (auto& c : id) c = static_cast<char>(std::toupper(c));
              m["signatures"][0]["keyid"] = id;
            }),
       "malformed manifest signature: a signature's `keyid` is not 64 lower-case"},
      {"signed by a key not built in", sign(stranger), "the manifest is signed by an unknown key"},
      {"a stranger's signature under the studio's key id",
       with(good, [&](Json& m) { m["signatures"][0]["sig"] = stranger_signature["sig"]; }),
       "the manifest's signature does not match its content"},
      {"a signed member removed", with(good, [](Json& m) { m.erase("feedbackUrl"); }),
       "the manifest's signature does not match its content"},
      {"a member added", with(good, [](Json& m) { m["extra"] = 1; }),
       "the manifest's signature does not match its content"},
      {"expired", sign(studio, 7, kNow - 1s), "the manifest expired at 2026-06-01T11:59:59Z"},
      {"a lower sequence (an older release)", sign(studio, kAccepted - 1),
       "the manifest's sequence 4 is lower than 5, already accepted"},
      {"no expiresAt",
       signed_as_is(with(release_content(), [](Json& m) { m["sequence"] = 7; }), studio),
       "the signed manifest has no expiresAt"},
      {"expiresAt not a time",
       signed_as_is(with(release_content(),
                         [](Json& m) {
                           // A valid sequence, so that the expiry is the one thing wrong here; the
                           // sequence cases below do the reverse with a valid expiry.
                           m["sequence"] = 7;
                           m["expiresAt"] = "next month";
                         }),
                    studio),
       "the manifest's expiresAt is not an RFC 3339 time"},
      {"no sequence",
       signed_as_is(
           with(release_content(), [](Json& m) { m["expiresAt"] = "2026-07-01T00:00:00Z"; }),
           studio),
       "the signed manifest has no sequence"},
      {"a negative sequence",
       signed_as_is(with(release_content(),
                         [](Json& m) {
                           m["expiresAt"] = "2026-07-01T00:00:00Z";
                           m["sequence"] = -1;
                         }),
                    studio),
       "the manifest's sequence is not a non-negative integer"},
      {"a sequence as text",
       signed_as_is(with(release_content(),
                         [](Json& m) {
                           m["expiresAt"] = "2026-07-01T00:00:00Z";
                           m["sequence"] = "7";
                         }),
                    studio),
       "the manifest's sequence is not a non-negative integer"},
      {"an integer the page's reader cannot hold",
       with(good, [](Json& m) { m["client"]["mac"]["sizeBytes"] = 9007199254740993ull; }),
       "the manifest cannot be checked: an integer is beyond 2^53"},
  };
  for (const auto& c : cases) {
    auto checked = check(c.manifest);
    if (c.refusal.empty()) {
      EXPECT_TRUE(checked) << c.name << ": " << checked.error().display();
    } else if (!checked) {
      // Compared as a prefix after the error's "integrity: " label, so a row may stop before the
      // end of a long message.
      EXPECT_TRUE(checked.error().display().starts_with("integrity: " + c.refusal))
          << c.name << ": " << checked.error().display();
    } else {
      // Does not end the test, so one wrongly accepted manifest does not hide the results of the
      // remaining cases.
      ADD_FAILURE() << c.name << " was accepted";
    }
  }
  auto accepted = check(good);
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->sequence, 7u);
  EXPECT_EQ(accepted->expires_at, parse_rfc3339("2026-07-01T00:00:00Z").value());
}

// Every string, number and null of the signed content, each changed by one
// character, breaks the signature.
TEST_F(SignedManifest, EverySignedValueChangedByOneCharacterIsRefused) {
  const Json good = sign(studio);
  // Walk by JSON pointer so that each change is made on a fresh copy.
  std::vector<Json::json_pointer> leaves;
  // Collects the pointer of each value that is not an object. The lambda receives itself as
  // `self`, since it cannot name itself while being defined. An array would count as one leaf.
  auto collect = [&](auto& self, const Json& value, Json::json_pointer at) -> void {
    if (value.is_object()) {
      for (auto it = value.begin(); it != value.end(); ++it) {
        // The signatures are not part of what is signed. The test for an empty pointer limits this
        // to the top level, so a nested member of that name would still be collected.
        if (at.empty() && it.key() == "signatures") continue;
        self(self, *it, at / it.key());
      }
    } else {
      leaves.push_back(at);
    }
  };
  collect(collect, good, Json::json_pointer());
  // Guards against a walk that finds too little and lets the loop pass unnoticed; release_content
  // alone has 16 leaves.
  ASSERT_GT(leaves.size(), 15u);
  for (const auto& leaf : leaves) {
    Json tampered = good;
    Json& value = tampered[leaf];
    if (value.is_string()) {
      auto text = value.get<std::string>();
      // Flipping the lowest bit always changes the byte: "1.0.0" becomes "1.0.1" and "Demo"
      // becomes "Demn". Text ending in U+2028 becomes U+2029, still valid UTF-8, so canonical_json
      // can write it and the signature is what fails.
      text.back() = static_cast<char>(text.back() ^ 1);
      value = text;
    } else if (value.is_number()) {
      value = value.get<std::uint64_t>() + 1;
    } else {
      value = "";  // a null, changed to a text
    }
    auto checked = check(tampered);
    ASSERT_FALSE(checked) << leaf.to_string() << " changed was accepted";
    // One message for all leaves also fixes the order of checks. The changed expiresAt ends in "["
    // instead of "Z", and it must be refused for its signature before anyone tries to read it as a
    // time.
    EXPECT_EQ(checked.error().display(),
              "integrity: the manifest's signature does not match its content")
        << leaf.to_string();
  }
}

TEST(ReleaseKeyFile, TakesOnlyAP256PublicKey) {
  auto key = new_key();
  EXPECT_TRUE(parse_release_key(key.public_pem()));
  // The private half of a good key is refused by its PEM label lines, which the reason names.
  EXPECT_EQ(parse_release_key(key.private_pem()).error(),
            "not a PEM public key (no BEGIN/END PUBLIC KEY lines)");
  // A P-384 key: the right file type, the wrong curve.
  EXPECT_EQ(parse_release_key("-----BEGIN PUBLIC KEY-----\n"
                              "MHYwEAYHKoZIzj0CAQYFK4EEACIDYgAE\n"
                              "-----END PUBLIC KEY-----\n")
                .error(),
            "not an ECDSA P-256 public key with an uncompressed point");
}

// The install job of a launcher with release keys, driven as the page drives it: through
// the command with the manifest object.
class SignedInstall : public testing::Test {
 protected:
  // The dispatcher already holds the same app at this point, so keys set here, or cleared later by
  // a test, take effect for its commands.
  SignedInstall() { test.app->config.release_keys = {studio.public_pem(), second.public_pem()}; }

  // A manifest for a small build served at /demo.zip, signed by `key` with `sequence`.
  Json published(std::uint64_t sequence, const SigningKey& key) {
    // Built and served once per test, so manifests of different sequences describe the same bytes
    // and differ in their release data alone.
    auto zip = scratch.path() / "demo.zip";
    if (!fs::exists(zip)) {
      write_zip(zip, {{"Demo.app/Contents/MacOS/demo", ZipEntry::Type::File, "#!/bin/sh\n", 0755}});
      server.reply("/demo.zip", FixtureServer::Reply::ok(read_text(zip)));
    }
    // The digest is that of the served file, so an accepted manifest can be installed for real.
    auto content = release_content(server.url("/demo.zip"), sha256_hex(read_text(zip)));
    // The commands take no time argument, so the expiry is set from the real clock; the fixed kNow
    // would not do here.
    return release::sign_manifest(content, key, now_utc() + 1h, sequence).value();
  }

  // Waits for the reply, which also keeps the promise alive while the callback refers to it. An
  // unknown command returns a failure at once, because waiting for a reply that nobody sends would
  // hang the test.
  Reply call(std::string_view command, const Json& args) {
    std::promise<Reply> promise;
    if (!dispatcher.dispatch(command, args,
                             [&](Reply reply) { promise.set_value(std::move(reply)); })) {
      return Reply::failure(unknown_command_text(command));
    }
    return promise.get_future().get();
  }
  Reply install(const Json& manifest) {
    return call("download_and_install",
                Json{{"manifest", manifest}, {"manifestUrl", "https://releases.test/m"}});
  }
  Reply verdict(const Json& manifest) {
    return call("verify_manifest", Json{{"manifest", manifest}});
  }
  std::string recorded_sequence() const {
    return read_text(test.app_data() / kReleaseSequenceFileName);
  }

  // `test` must come before `dispatcher`, whose initializer reads test.app. Destruction runs in
  // reverse, so the dispatcher goes before the server, the folder and the app.
  SigningKey studio = new_key(), second = new_key();
  TestApp test;
  TempDir scratch;
  FixtureServer server;
  Dispatcher dispatcher{test.app, std::make_shared<SessionSlot>(), std::make_shared<TaskRunner>()};
};

TEST_F(SignedInstall, RefusesBeforeAnyDownloadAndRecordsTheSequenceOfWhatItInstalls) {
  auto tampered = published(3, studio);
  // Changed after signing, so the content no longer fits its signature.
  tampered["client"]["mac"]["sha256"] = sha256_hex("another archive");
  auto refused = install(tampered);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "integrity: the manifest's signature does not match its content");
  EXPECT_TRUE(server.requests().empty());
  // Holds just while nothing has been installed in this test, so it has to stay ahead of the first
  // accepted install.
  EXPECT_FALSE(fs::exists(test.app_data())) << "a refused release wrote nothing";
  EXPECT_TRUE(test.events->payloads("install-progress").empty());

  auto unsigned_one = published(3, studio);
  unsigned_one.erase("signatures");
  EXPECT_EQ(install(unsigned_one).value, "integrity: the manifest is not signed");

  auto installed = install(published(3, studio));
  ASSERT_TRUE(installed.ok) << installed.value;
  EXPECT_EQ(installed.value["installedVersion"], "1.0.0");
  // The record is the bare number and a newline, without a key id, so releases signed by either
  // built-in key are measured against the same value.
  EXPECT_EQ(recorded_sequence(), "3\n");
  EXPECT_EQ(server.requests().size(), 1u);

  // Equal: a reinstall; lower: an older release, refused with nothing fetched.
  ASSERT_TRUE(install(published(3, second)).ok);
  auto older = install(published(2, studio));
  EXPECT_EQ(older.value,
            "integrity: the manifest's sequence 2 is lower than 3, already accepted: an older "
            "release");
  // One fetch for each accepted install so far: the reinstall of 3 downloads again, and the
  // refused 2 adds nothing.
  EXPECT_EQ(server.requests().size(), 2u);
  ASSERT_TRUE(install(published(4, studio)).ok);
  EXPECT_EQ(recorded_sequence(), "4\n");

  // A record that cannot be read is never taken for "nothing accepted yet".
  write_text(test.app_data() / kReleaseSequenceFileName, "four");
  // Sequence 4 equals the last one accepted, so with a readable record this install would pass.
  EXPECT_TRUE(install(published(4, studio))
                  .value.get<std::string>()
                  .starts_with("integrity: the record of accepted releases"));
}

TEST_F(SignedInstall, AReleaseVerifiedBeforeALaterOneWasInstalledIsRefusedOnceItHoldsTheLock) {
  // Two launchers of one home: the first checks release 5 against an empty record, the
  // second installs release 9, and only then does the first take the lock.
  auto older = published(5, studio);
  // The inner value must be present as well, since it carries sequence 5 into install_release
  // below.
  auto verified = verify_release(*test.app, &older);
  ASSERT_TRUE(verified && *verified) << verified.error().display();
  ASSERT_TRUE(install(published(9, studio)).ok);
  // Taken after release 9 is in place, to show later that the refused install left the launcher's
  // state as it was.
  const std::string state = read_text(test.app_data() / "launcher.json");

  // Called directly with the earlier result, which was right while the record was empty.
  // install_release must therefore compare the sequence with the record again.
  auto late = install_release(*test.app, decode_manifest(older).value(), "m", *verified);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().display(),
            "integrity: the manifest's sequence 5 is lower than 9, already accepted: an older "
            "release");
  EXPECT_EQ(recorded_sequence(), "9\n");
  EXPECT_EQ(read_text(test.app_data() / "launcher.json"), state);

  // Should a lower release get as far as being recorded, the record still never goes down.
  ASSERT_TRUE(record_release(*test.app, SignedRelease{5, {}}));
  // Recording 5 succeeds, but the larger of 5 and 9 stays in the file.
  EXPECT_EQ(recorded_sequence(), "9\n");
}

TEST_F(SignedInstall, ARecordOfAcceptedReleasesThatIsNoSmallFileRefusesAtOnceNamingIt) {
  auto record = test.app_data() / kReleaseSequenceFileName;
  struct Case {
    std::string name;
    std::function<void()> make;
    std::string why;
  };
  // Plain reading would go wrong in different ways: opening a fifo blocks until a writer comes,
  // and /dev/zero never ends. The dangling link gives the same system error as an absent file, yet
  // must not pass for a launcher that has accepted nothing.
  const Case cases[] = {
      {"fifo", [&] { ::mkfifo(record.c_str(), 0600); }, "release-sequence is not a regular file"},
      {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", record); },
       "release-sequence is not a regular file"},
      {"folder", [&] { fs::create_directories(record); }, "release-sequence is not a regular file"},
      {"3 GiB sparse file",
       [&] {
         write_text(record, "9");
         // Extends the file to 3 * 2^30 = 3221225472 bytes without writing them. The suffix keeps
         // the shift in 64 bits, as the result does not fit a 32-bit int. The file still begins
         // with a plausible "9", so its size has to be what refuses it.
         fs::resize_file(record, 3ull << 30);
       },
       "release-sequence is larger than 64 bytes"},
      {"dangling link", [&] { fs::create_symlink(test.app_data() / "gone", record); },
       "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case left. remove_all deletes a symbolic link itself and not its
    // target, so /dev/zero is untouched.
    fs::remove_all(test.app_data());
    fs::create_directories(test.app_data());
    c.make();
    auto manifest = published(3, studio);
    auto result = verify_release(*test.app, &manifest);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(),
              "integrity: the record of accepted releases " + record.string() + " is unreadable");
    // The cause is kept in the notes, apart from the displayed message, and must be the sole note.
    EXPECT_EQ(result.error().notes(), std::vector<std::string>{c.why});
  }
}

// The page asks before any click what an install would refuse: the verdict is the
// install's own check, answered as data, and asking changes nothing.
TEST_F(SignedInstall, TheVerdictIsWhatAnInstallWouldRefuseAndAskingChangesNothing) {
  // The complete answer for a refusal. Comparing whole objects also catches an extra member or a
  // sequence given despite the refusal.
  auto refused = [](std::string refusal) {
    return Json{
        {"accepted", false}, {"refusal", refusal}, {"sequence", nullptr}, {"expiresAt", nullptr}};
  };
  auto fresh = published(3, studio);
  Json verdict_before_any_install = verdict(fresh).value;
  EXPECT_EQ(verdict_before_any_install["accepted"], true);
  EXPECT_EQ(verdict_before_any_install["sequence"], 3);
  EXPECT_FALSE(fs::exists(test.app_data())) << "asking wrote nothing";
  ASSERT_TRUE(install(fresh).ok);
  // A baseline taken after the one real install, so the later comparison counts just what follows
  // it.
  auto events = test.events->payloads("install-progress").size();

  auto unsigned_one = published(4, studio);
  unsigned_one.erase("signatures");
  auto tampered = published(4, studio);
  tampered["client"]["mac"]["sha256"] = sha256_hex("another archive");
  // The expired case signs this content itself, because published() always sets an expiry one hour
  // ahead. The archive exists by now, as published() wrote it above.
  auto content =
      release_content(server.url("/demo.zip"), sha256_hex(read_text(scratch.path() / "demo.zip")));
  struct Case {
    std::string name;
    Json manifest;
    std::string refusal;
  };
  const Case cases[] = {
      {"not signed", unsigned_one, "integrity: the manifest is not signed"},
      {"signed by an unknown key", published(4, new_key()),
       "integrity: the manifest is signed by an unknown key"},
      {"a signature that does not match", tampered,
       "integrity: the manifest's signature does not match its content"},
      {"expired",
       release::sign_manifest(content, studio, parse_rfc3339("2020-01-01T00:00:00Z").value(), 4)
           .value(),
       "integrity: the manifest expired at 2020-01-01T00:00:00Z"},
      {"a lower sequence", published(2, studio),
       "integrity: the manifest's sequence 2 is lower than 3, already accepted: an older release"},
      {"not an object", Json::array(), "integrity: the manifest is not an object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = verdict(c.manifest);
    ASSERT_TRUE(answer.ok) << "a refusal is an answer, not a failure: " << answer.value;
    EXPECT_EQ(answer.value, refused(c.refusal));
    if (c.manifest.is_object()) {
      EXPECT_EQ(install(c.manifest).value, c.refusal) << "the install's own gate says the same";
    }
  }

  // Whole seconds: the verdict gives the instant to the microsecond.
  Timestamp expires = std::chrono::floor<std::chrono::seconds>(now_utc()) + 1h;
  auto next = release::sign_manifest(content, second, expires, 4).value();
  // Sequence 4 is above the recorded 3 and the second built-in key signed it, so each member of an
  // accepting answer is filled in except the refusal.
  EXPECT_EQ(verdict(next).value, (Json{{"accepted", true},
                                       {"refusal", nullptr},
                                       {"sequence", 4},
                                       {"expiresAt", format_rfc3339(expires)}}));
  EXPECT_EQ(recorded_sequence(), "3\n") << "asking recorded nothing";
  // Still the single fetch of the first install; the refused installs in the loop above are
  // covered by this count too.
  EXPECT_EQ(server.requests().size(), 1u) << "asking downloaded nothing";
  EXPECT_EQ(test.events->payloads("install-progress").size(), events) << "asking emitted nothing";

  // The record the install reads is the one the verdict reads: unreadable, both refuse.
  write_text(test.app_data() / kReleaseSequenceFileName, "four");
  EXPECT_TRUE(verdict(next).value["refusal"].get<std::string>().starts_with(
      "integrity: the record of accepted releases"));

  // A missing argument makes the call itself fail, unlike a bad manifest, which gets a successful
  // reply carrying a refusal.
  auto missing = call("verify_manifest", Json::object());
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value,
            "invalid args `manifest` for command `verify_manifest`: missing field `manifest`");
}

TEST_F(SignedInstall, ALauncherWithoutKeysTakesAnyManifestAndRecordsNothing) {
  test.app->config.release_keys.clear();
  auto manifest = published(3, studio);
  manifest.erase("signatures");
  // Accepted, but with null for the sequence and the expiry: with no keys nothing was verified, so
  // neither value is reported.
  const Json unchecked{
      {"accepted", true}, {"refusal", nullptr}, {"sequence", nullptr}, {"expiresAt", nullptr}};
  EXPECT_EQ(verdict(manifest).value, unchecked);
  // Even a plain string gets this answer, so without keys the manifest's shape is not examined
  // here.
  EXPECT_EQ(verdict(Json("not even an object")).value, unchecked);
  ASSERT_TRUE(install(manifest).ok);
  EXPECT_FALSE(fs::exists(test.app_data() / kReleaseSequenceFileName));
}

}  // namespace
}  // namespace tavon::test
