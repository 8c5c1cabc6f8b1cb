/*
 * Runs the publishing tool as a separate process and judges the manifests it writes with the
 * launcher's own signature check, so signing and checking are tested against each other. The
 * fixture keeps a build, the keys and the release folder under one temporary folder: a publish
 * writes the manifest, which is then read back and checked against a public key. A key pair has to
 * be generated before a publish can sign with it or a check can read it. The last test works
 * without the fixture and takes two releases from separate folders through one installed launcher.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <thread>

#include "install/records.hpp"
#include "install/signature.hpp"
#include "signing.hpp"
#include "support/release_kit.hpp"

namespace tavon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A new fixture is built for each test, so each starts without keys and without a release. Inside
// one test the folders stay, which is how a later publish finds the manifest of the one before and
// counts on from it.
class SignedPublish : public testing::Test {
 protected:
  SignedPublish() {
    auto program = dir.path() / "build/Game.app/Contents/MacOS/Game";
    test::write_text(program, "#!/bin/sh\n");
    // The file has to exist before its mode can be set, so this follows the write.
    fs::permissions(program, fs::perms(0755));
  }

  // The extra options go in before the two positional arguments, the build folder and the release
  // folder. `input` is what the tool reads for `--sign-key -`, and `environment` supplies the
  // variable named by `--sign-key-env`.
  test::ToolRun publish(std::vector<std::string> extra, const std::string& input = "",
                        const std::vector<std::string>& environment = {}) {
    std::vector<std::string> args = {
        TAVON_PUBLISH, "--project", "Game", "--channel", "beta", "--version", "1.2.0", "--build-id",
        "b-77", "--executable", "Game.app",
        // Text beyond ASCII, canonicalised by the tool and the
        // launcher alike.
        "--server-name", "Serveur « Nord » 서버 😀\u2028", "--server-host", "127.0.0.1",
        "--server-port", "7777", "--base-url", "https://cdn.example/é"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back((dir.path() / "build").string());
    args.push_back(release().string());
    return test::run_tool(args, input, environment);
  }
  fs::path release() const { return dir.path() / "release"; }
  fs::path keys() const { return dir.path() / "keys"; }
  Json manifest() const {
    // The file name does not follow --project or --channel: this fixture publishes Game on beta
    // and still finds its manifest under this name.
    return parse_json(test::read_text(release() / "manifest/morvek-dev.json")).value();
  }
  Result<SignedRelease> check(const Json& document,
                              const fs::path& public_key = "release.pub") const {
    auto key = parse_release_key(test::read_text(keys() / public_key));
    // EXPECT is used because an ASSERT returns without a value, which a function with a result
    // does not allow.
    EXPECT_TRUE(key) << key.error();
    return check_signed_release(document, std::vector<ReleaseKey>{*key}, now_utc(), 0);
  }
  // Needs the key pair to have been generated at that path already.
  std::string key_id(const fs::path& public_key = "release.pub") const {
    return parse_release_key(test::read_text(keys() / public_key))->id;
  }

  test::TempDir dir;
};

TEST_F(SignedPublish, SignsWhatTheLauncherAcceptsAndCountsTheSequence) {
  auto made = test::run_tool({TAVON_PUBLISH, "keygen", keys().string()});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  struct stat info {};
  ASSERT_EQ(::stat((keys() / "release.key").c_str(), &info), 0);
  // Only the owner may read or write the private key.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  auto again = test::run_tool({TAVON_PUBLISH, "keygen", keys().string()});
  // A second keygen must not replace the pair: launchers holding the old public key would refuse
  // what the new key signs.
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_NE(again.err.find("a key pair is there already"), std::string::npos) << again.err;
  // The public key is read after the refused run and compared with the id the first run printed,
  // so a replaced pair would show here.
  auto key_id = parse_release_key(test::read_text(keys() / "release.pub"))->id;
  EXPECT_NE(made.out.find("key id    " + key_id), std::string::npos) << made.out;

  const std::string key = (keys() / "release.key").string();
  auto clock_seconds = [] {
    return static_cast<std::uint64_t>(
        std::chrono::floor<std::chrono::seconds>(now_utc()).time_since_epoch().count());
  };
  // By default the clock in seconds, so that fresh folders publish in order too; never
  // below the folder's own manifest; an explicit number anywhere above it.
  struct Step {
    std::vector<std::string> extra;
    std::function<bool(std::uint64_t sequence, std::uint64_t previous)> expected;
    std::chrono::seconds valid_for;
  };
  // Read before the first publish, while the step's own check reads the clock again afterwards, so
  // the default sequence is bounded on both sides however long the tool takes.
  std::uint64_t clock_before = clock_seconds();
  // The steps build on each other in one release folder. The second may run within the same second
  // as the first, so it has to be greater and not merely equal to the clock. 8000000000 is far
  // ahead of the clock in seconds, so the last step cannot fall back on the clock and goes one
  // above the previous manifest, to 8000000001.
  const Step steps[] = {
      {{"--sign-key", key},
       [&](std::uint64_t s, std::uint64_t) { return s >= clock_before && s <= clock_seconds(); },
       std::chrono::days(30)},
      {{"--sign-key", key},
       [](std::uint64_t s, std::uint64_t previous) { return s > previous; },
       std::chrono::days(30)},
      {{"--sign-key", key, "--sequence", "8000000000", "--expires-in", "2h"},
       [](std::uint64_t s, std::uint64_t) { return s == 8000000000; },
       2h},
      {{"--sign-key", key, "--expires-in", "90m"},
       [](std::uint64_t s, std::uint64_t) { return s == 8000000001; },
       90min},
  };
  std::uint64_t previous = 0;
  for (const auto& step : steps) {
    auto run = publish(step.extra);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    auto document = manifest();
    EXPECT_TRUE(decode_manifest(document)) << "the page's decoder takes a signed manifest";
    auto checked = check(document);
    ASSERT_TRUE(checked) << checked.error().display();
    EXPECT_TRUE(step.expected(checked->sequence, previous))
        << checked->sequence << " after " << previous;
    // The clock is read after the publish, so the real expiry lies slightly before the expected
    // one. Five minutes absorbs that and is still less than the 30 minutes between the closest two
    // periods, 90m and 2h.
    EXPECT_LT(std::chrono::abs(checked->expires_at - (now_utc() + step.valid_for)), 5min);
    EXPECT_EQ(document["signatures"][0]["keyid"], key_id);
    previous = checked->sequence;
  }

  // Publishing without the key, asked for, leaves a manifest the launcher refuses.
  ASSERT_EQ(publish({"--unsigned"}).exit_code, 0);
  EXPECT_EQ(check(manifest()).error().display(), "integrity: the manifest is not signed");
}

// A rotation signs with both keys; CI hands keys over without files.
TEST_F(SignedPublish, SignsOnceForEachKeyInTheOrderGivenFromFileVariableAndInput) {
  // Each pair gets a subfolder of its own, because keygen refuses a folder that already holds one.
  for (const char* name : {"a", "b", "c"}) {
    ASSERT_EQ(test::run_tool({TAVON_PUBLISH, "keygen", (keys() / name).string()}).exit_code, 0);
  }
  // The variable stands between the file and standard input, so the signatures can only come out
  // as a, b, c if the tool follows the order of the options and does not group them by kind.
  auto run = publish({"--sign-key", (keys() / "a/release.key").string(), "--sign-key-env",
                      "TAVON_TEST_KEY_B", "--sign-key", "-"},
                     test::read_text(keys() / "c/release.key"),
                     {"TAVON_TEST_KEY_B=" + test::read_text(keys() / "b/release.key")});
  ASSERT_EQ(run.exit_code, 0) << run.err;

  auto document = manifest();
  std::vector<std::string> signers;
  for (const auto& signature : document["signatures"]) signers.push_back(signature["keyid"]);
  EXPECT_EQ(signers, (std::vector<std::string>{key_id("a/release.pub"), key_id("b/release.pub"),
                                               key_id("c/release.pub")}));
  // A launcher holding any one of them accepts it.
  for (const char* name : {"a/release.pub", "b/release.pub", "c/release.pub"}) {
    auto checked = check(document, name);
    // The streamed text is evaluated only when the expectation fails, so error() is not called on
    // an accepted result.
    EXPECT_TRUE(checked) << name << ": " << checked.error().display();
  }
}

TEST_F(SignedPublish, VerifyGivesTheLaunchersVerdictAndUntilWhen) {
  ASSERT_EQ(test::run_tool({TAVON_PUBLISH, "keygen", keys().string()}).exit_code, 0);
  ASSERT_EQ(test::run_tool({TAVON_PUBLISH, "keygen", (keys() / "other").string()}).exit_code, 0);
  ASSERT_EQ(publish({"--sign-key", (keys() / "release.key").string()}).exit_code, 0);
  auto published = release() / "manifest/morvek-dev.json";
  auto document = manifest();
  auto sequence = document["sequence"].get<std::uint64_t>();
  auto expires = document["expiresAt"].get<std::string>();

  // The same release, expired, and without its signatures.
  auto studio_key = release::SigningKey::load(keys() / "release.key").value();
  auto expired = dir.path() / "expired.json";
  // Signed again with the same key and the same sequence, but with an expiry one hour in the past,
  // so the expiry is what the check has to object to.
  test::write_text(expired,
                   release::sign_manifest(document, studio_key, now_utc() - 1h, sequence)->dump());
  auto unsigned_file = dir.path() / "unsigned.json";
  auto without = document;
  without.erase("signatures");
  test::write_text(unsigned_file, without.dump());
  // The text ends before the value, so it cannot be parsed. That gives exit code 2, unlike a
  // readable manifest that is refused.
  test::write_text(dir.path() / "broken.json", "{\"project\": ");

  const auto ours = (keys() / "release.pub").string();
  const auto other = (keys() / "other/release.pub").string();
  const auto id = key_id(), other_id = key_id("other/release.pub");
  const std::string accepted_line = "key       " + id + " (" + ours + "): accepted\n";
  const std::string unknown = "refused: integrity: the manifest is signed by an unknown key";
  struct Case {
    std::vector<std::string> args;
    // 0 means accepted and 1 refused; 2 means no verdict was reached, because a key, the manifest
    // or an option could not be used.
    int exit_code;
    std::vector<std::string> out;  // lines expected, in order
    std::string err;
  };
  // The default validity is 30 days, and a moment has passed since the publish, so the remaining
  // time shows as 29 days 23 hours. The row with --accepted gives a number one above the published
  // sequence, the smallest that makes this release count as older.
  const Case cases[] = {
      {{"--release-key", ours, published},
       0,
       {"verdict   accepted\n", "release   Game beta 1.2.0, build b-77\n", "signed by " + id + "\n",
        accepted_line, "sequence  " + std::to_string(sequence) + "\n",
        "expires   " + expires + " (in 29 days 23 hours)\n"},
       ""},
      {{"--release-key", other, published},
       1,
       {"verdict   " + unknown + "\n", "key       " + other_id + " (" + other + "): " + unknown},
       ""},
      // During a rotation: one of the two keys is enough.
      {{"--release-key", other, "--release-key", ours, published},
       0,
       {"verdict   accepted\n", "key       " + other_id + " (" + other + "): " + unknown,
        accepted_line},
       ""},
      {{"--release-key", ours, "--accepted", std::to_string(sequence + 1), published},
       1,
       {"verdict   refused: integrity: the manifest's sequence " + std::to_string(sequence) +
        " is lower than " + std::to_string(sequence + 1) +
        ", already accepted: an older release\n"},
       ""},
      {{"--release-key", ours, expired},
       1,
       {"verdict   refused: integrity: the manifest expired at ", "(passed)\n"},
       ""},
      {{"--release-key", ours, unsigned_file},
       1,
       {"verdict   refused: integrity: the manifest is not signed\n", "signed by nobody\n"},
       ""},
      {{"--release-key", (keys() / "absent.pub").string(), published},
       2,
       {},
       "cannot use the release key " + (keys() / "absent.pub").string()},
      {{"--release-key", (keys() / "release.key").string(), published},
       2,
       {},
       "not a PEM public key"},
      {{"--release-key", ours, (dir.path() / "broken.json").string()}, 2, {}, "cannot read"},
      {{published},
       2,
       {},
       "verify: --release-key is missing: give the public keys the launcher holds"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{TAVON_PUBLISH, "verify"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto run = test::run_tool(argv);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.args.front() << ": " << run.out << run.err;
    std::size_t at = 0;
    for (const auto& line : c.out) {
      // Each search starts where the previous text was found, which enforces the order while
      // allowing other lines in between. After a miss the position is npos, so the texts that
      // follow are reported as missing too.
      at = run.out.find(line, at);
      EXPECT_NE(at, std::string::npos) << line << " in\n" << run.out;
    }
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
  }
}

// Each CI runner publishes from an empty folder; players' launchers must still see the
// releases in the order they were made.
TEST(SequenceTest, ReleasesFromFreshFoldersFollowEachOtherForAnInstalledLauncher) {
#ifndef TAVON_TEST_SIGNING_KEY
  const char* ci = std::getenv("CI");
  // On CI a build without the key fails, so the test cannot drop out unnoticed there; elsewhere it
  // is skipped.
  if (ci && std::string(ci) == "true") FAIL() << "cannot run: this build has no release key";
  GTEST_SKIP() << "this build has no release key: its launcher checks no sequence";
#endif
  test::TempDir dir;
  struct Release {
    // Held by pointer so that it can move into the list and keep serving: the first release is
    // installed again after the second.
    std::unique_ptr<test::DevServer> server;
    Json manifest;
  };
  std::vector<Release> releases;
  for (const char* name : {"first", "second"}) {
    fs::create_directories(dir.path() / name);
    auto server = std::make_unique<test::DevServer>(dir.path() / name);
    ASSERT_NE(server->port(), 0);
    if (!releases.empty()) {
      // The default sequence counts whole seconds: the second publish comes a second later.
      auto after = std::chrono::sys_seconds(
          std::chrono::seconds(releases.back().manifest["sequence"].get<std::int64_t>() + 1));
      // With a first sequence of 1700000000 this waits until 1700000001. Without the wait both
      // releases could get the same number, and neither would count as older. If that time has
      // already passed, the call returns at once.
      std::this_thread::sleep_until(after);
    }
    auto published = test::publish_demo(*server);
    ASSERT_EQ(published.exit_code, 0) << published.err;
    auto manifest = Json::parse(test::read_text(dir.path() / name / "manifest/morvek-dev.json"));
    releases.push_back({std::move(server), std::move(manifest)});
  }

  test::TempDir home;
  // One home serves all three installs, because the sequence accepted from one release has to be
  // remembered when the next arrives. Each install names its own server in manifestUrl.
  test::LauncherCli cli(home.path(), releases[0].server->base_url());
  auto install = [&](const Release& release) {
    return cli.call("download_and_install",
                    {{"manifest", release.manifest},
                     {"manifestUrl", release.server->base_url() + "/manifest/morvek-dev.json"}});
  };
  auto first = install(releases[0]);
  ASSERT_EQ(first["ok"], true) << first.dump();
  auto second = install(releases[1]);
  EXPECT_EQ(second["ok"], true) << second.dump();
  // This release was accepted a moment ago, so what stands against it now is its sequence, which
  // is below the second one's.
  auto again = install(releases[0]);
  EXPECT_EQ(again["error"], "integrity: the manifest's sequence " +
                                releases[0].manifest["sequence"].dump() + " is lower than " +
                                releases[1].manifest["sequence"].dump() +
                                ", already accepted: an older release")
      << again.dump();
}

}  // namespace
}  // namespace tavon
