#include <gtest/gtest.h>

#include <sys/stat.h>

#include "install/records.hpp"
#include "install/signature.hpp"
#include "support/release_kit.hpp"

namespace tavon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SignedPublish : public testing::Test {
 protected:
  SignedPublish() {
    auto program = dir.path() / "build/Game.app/Contents/MacOS/Game";
    test::write_text(program, "#!/bin/sh\n");
    fs::permissions(program, fs::perms(0755));
  }

  test::ToolRun publish(std::vector<std::string> extra) {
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
    return test::run_tool(args);
  }
  fs::path release() const { return dir.path() / "release"; }
  fs::path keys() const { return dir.path() / "keys"; }
  Json manifest() const {
    return parse_json(test::read_text(release() / "manifest/morvek-dev.json")).value();
  }
  Result<SignedRelease> check(const Json& document) const {
    auto key = parse_release_key(test::read_text(keys() / "release.pub"));
    EXPECT_TRUE(key) << key.error();
    return check_signed_release(document, std::vector<ReleaseKey>{*key}, now_utc(), 0);
  }

  test::TempDir dir;
};

TEST_F(SignedPublish, SignsWhatTheLauncherAcceptsAndCountsTheSequence) {
  auto made = test::run_tool({TAVON_PUBLISH, "keygen", keys().string()});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  struct stat info {};
  ASSERT_EQ(::stat((keys() / "release.key").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  auto again = test::run_tool({TAVON_PUBLISH, "keygen", keys().string()});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_NE(again.err.find("a key pair is there already"), std::string::npos) << again.err;
  auto key_id = parse_release_key(test::read_text(keys() / "release.pub"))->id;
  EXPECT_NE(made.out.find("key id    " + key_id), std::string::npos) << made.out;

  const std::string key = (keys() / "release.key").string();
  struct Step {
    std::vector<std::string> extra;
    std::uint64_t sequence;
    std::chrono::seconds valid_for;
  };
  const Step steps[] = {
      {{"--sign-key", key}, 1, std::chrono::days(30)},
      {{"--sign-key", key}, 2, std::chrono::days(30)},
      {{"--sign-key", key, "--sequence", "9", "--expires-in", "2h"}, 9, 2h},
      {{"--sign-key", key, "--expires-in", "90m"}, 10, 90min},
  };
  for (const auto& step : steps) {
    auto run = publish(step.extra);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    auto document = manifest();
    EXPECT_TRUE(decode_manifest(document)) << "the page's decoder takes a signed manifest";
    auto checked = check(document);
    ASSERT_TRUE(checked) << checked.error().display();
    EXPECT_EQ(checked->sequence, step.sequence);
    EXPECT_LT(std::chrono::abs(checked->expires_at - (now_utc() + step.valid_for)), 5min);
    EXPECT_EQ(document["signatures"][0]["keyid"], key_id);
  }

  // Publishing without the key leaves a manifest the launcher refuses.
  ASSERT_EQ(publish({}).exit_code, 0);
  EXPECT_EQ(check(manifest()).error().display(), "integrity: the manifest is not signed");
}

TEST_F(SignedPublish, RefusesBadSigningOptionsBeforeWritingAnything) {
  ASSERT_EQ(test::run_tool({TAVON_PUBLISH, "keygen", keys().string()}).exit_code, 0);
  const std::string key = (keys() / "release.key").string();
  struct Case {
    std::vector<std::string> extra;
    std::string error;
  };
  const Case cases[] = {
      {{"--sign-key", (keys() / "release.pub").string()}, "cannot use the signing key"},
      {{"--sign-key", (keys() / "absent.key").string()}, "cannot use the signing key"},
      {{"--sign-key", key, "--expires-in", "0d"}, "--expires-in must be a positive number"},
      {{"--sign-key", key, "--expires-in", "30"}, "--expires-in must be a positive number"},
      {{"--sign-key", key, "--expires-in", "5w"}, "--expires-in must be a positive number"},
      {{"--sign-key", key, "--sequence", "-1"}, "--sequence must be a whole number"},
      {{"--sign-key", key, "--sequence", "9007199254740993"}, "--sequence must be a whole number"},
      {{"--sequence", "3"}, "--sequence goes with --sign-key"},
      {{"--expires-in", "3d"}, "--expires-in goes with --sign-key"},
  };
  for (const auto& c : cases) {
    auto run = publish(c.extra);
    EXPECT_EQ(run.exit_code, 2) << c.extra.back();
    EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(release())) << c.extra.back();
  }
}

}  // namespace
}  // namespace tavon
