#include <gtest/gtest.h>

#include <sys/stat.h>

#include "install/records.hpp"
#include "support/archives.hpp"
#include "support/release_kit.hpp"

namespace tavon {
namespace {

namespace fs = std::filesystem;

// A small macOS-style build: a bundle with an executable program and a data file.
fs::path make_build(const fs::path& root) {
  auto program = root / "Game.app/Contents/MacOS/Game";
  test::write_text(program, "#!/bin/sh\n");
  fs::permissions(program, fs::perms(0755));
  test::write_text(root / "data.txt", "level 1\n");
  return root;
}

std::vector<std::string> publish_args(const fs::path& build, const fs::path& out) {
  return {TAVON_PUBLISH,
          "--project",
          "Game",
          "--channel",
          "beta",
          "--version",
          "1.2.0",
          "--build-id",
          "b-77",
          "--executable",
          "Game.app",
          "--server-name",
          "Dev",
          "--server-host",
          "127.0.0.1",
          "--server-port",
          "7777",
          "--base-url",
          "http://127.0.0.1:1/",
          "--patch-notes-url",
          "https://notes.example/1.2.0",
          build.string(),
          out.string()};
}

std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

TEST(PublishTest, ManifestDescribesTheArchiveItNamesAndKeepsTheWin64Build) {
  test::TempDir dir;
  auto build = make_build(dir.path() / "build");
  auto out = dir.path() / "release";
  auto manifest_path = out / "manifest/morvek-dev.json";
  Json win64 = {{"downloadUrl", "https://cdn.example/Game_1.1.0_win64.zip"},
                {"sha256", std::string(64, 'a')},
                {"sizeBytes", 5},
                {"executable", "Game.exe"}};
  test::write_text(manifest_path,
                   Json{{"project", "Game"},
                        {"channel", "beta"},
                        {"latestVersion", "1.1.0"},
                        {"buildId", "b-70"},
                        {"client", {{"win64", win64}}},
                        {"server", {{"name", "Old"}, {"host", "old.example"}, {"port", 1}}}}
                       .dump());

  auto run = test::run_tool(publish_args(build, out));
  ASSERT_EQ(run.exit_code, 0) << run.err;

  auto archive = out / "builds/Game_1.2.0_mac.zip";
  auto manifest = Json::parse(test::read_text(manifest_path));
  EXPECT_EQ(keys_of(manifest),
            (std::vector<std::string>{"project", "channel", "latestVersion", "buildId",
                                      "releasedAt", "client", "server", "patchNotesUrl",
                                      "feedbackUrl", "knownIssuesUrl"}));
  EXPECT_EQ(manifest["client"]["mac"],
            (Json{{"downloadUrl", "http://127.0.0.1:1/builds/Game_1.2.0_mac.zip"},
                  {"sha256", test::sha256_hex(test::read_text(archive))},
                  {"sizeBytes", fs::file_size(archive)},
                  {"executable", "Game.app"}}));
  EXPECT_EQ(manifest["client"]["win64"], win64);
  EXPECT_EQ(manifest["server"], (Json{{"name", "Dev"}, {"host", "127.0.0.1"}, {"port", 7777}}));
  EXPECT_EQ(manifest["patchNotesUrl"], "https://notes.example/1.2.0");
  EXPECT_TRUE(manifest["feedbackUrl"].is_null());
  auto released = parse_rfc3339(manifest["releasedAt"].get<std::string>());
  ASSERT_TRUE(released);
  EXPECT_LT(std::chrono::abs(*released - now_utc()), std::chrono::minutes(5));
  EXPECT_TRUE(decode_manifest(manifest).has_value());

  // Nothing staged is left beside the two files.
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(out)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::ranges::sort(files);
  EXPECT_EQ(files, (std::vector<fs::path>{archive, manifest_path}));
}

TEST(PublishTest, RefusesWhatTheLauncherCouldNotInstall) {
  struct Case {
    std::string option;
    std::string value;
    std::string message;
  };
  const Case cases[] = {
      {"--version", "..", "--version is \"..\""},
      {"--version", "a/b", "--version contains \"/\""},
      {"--project", "", "--project is empty"},
      {"--project", ".", "--project is \".\""},
      {"--executable", "../Game.app", "--executable must not contain \"..\""},
      {"--executable", "Missing.app", "the build folder holds no Missing.app"},
  };
  test::TempDir dir;
  auto build = make_build(dir.path() / "build");
  auto out = dir.path() / "release";
  for (const auto& c : cases) {
    auto args = publish_args(build, out);
    *(std::ranges::find(args, c.option) + 1) = c.value;
    auto run = test::run_tool(args);
    EXPECT_EQ(run.exit_code, 2) << c.option << " " << c.value;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(out)) << c.option << " " << c.value;
  }

  // A link out of the build would unpack as a link into the player's own files.
  fs::create_symlink("../../outside", build / "Game.app/escape");
  auto run = test::run_tool(publish_args(build, out));
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.err.find("points outside the build folder"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(out));
}

TEST(PublishTest, RefusesNamesThatAMacWouldStoreAsOneFile) {
  struct Case {
    std::string a;
    std::string b;  // beside the build's own data.txt
    std::string message;
  };
  const Case cases[] = {
      {"Data.txt", "", "the entries Data.txt and data.txt would be the same file"},
      {"caf\u00e9.txt", "cafe\u0301.txt", "would be the same file"},
      {"\u212a.txt", "k.txt", "would be the same file"},  // the Kelvin sign
      {"Game.app/contents/x", "", "the entries Game.app/Contents and Game.app/contents would be"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    auto build = make_build(dir.path() / "build");
    auto out = dir.path() / "release";
    test::write_text(build / c.a, "x");
    if (!c.b.empty()) test::write_text(build / c.b, "x");
    auto run = test::run_tool(publish_args(build, out));
    EXPECT_EQ(run.exit_code, 2) << c.a;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(out)) << c.a;
  }
}

TEST(PublishTest, LeavesAnExistingFileThatIsNoManifestAndSaysWhy) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"{\"client\": ", "is not a manifest (move it away to publish): json: "},
      {"{}", "is not a manifest (move it away to publish): json: missing field"},
  };
  test::TempDir dir;
  auto build = make_build(dir.path() / "build");
  auto out = dir.path() / "release";
  auto manifest_path = out / "manifest/morvek-dev.json";
  for (const auto& c : cases) {
    test::write_text(manifest_path, c.text);
    auto run = test::run_tool(publish_args(build, out));
    EXPECT_EQ(run.exit_code, 1) << c.text;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(test::read_text(manifest_path), c.text);
    EXPECT_FALSE(fs::exists(out / "builds/Game_1.2.0_mac.zip"));
  }
}

}  // namespace
}  // namespace tavon
