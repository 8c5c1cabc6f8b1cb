// Updates through a patch, as players get them: tavon-publish makes the patch, the dev
// server serves it, launcher-cli installs. A patched build must be the fresh install of
// the same version to the byte and the second, and any reason the patch cannot be used
// ends in the archive's install, with the working build untouched until then.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "support/archives.hpp"
#include "cli/progress_bar.hpp"
#include "signing.hpp"
#include "support/release_kit.hpp"
#include "time.hpp"

namespace tavon {
namespace {

namespace fs = std::filesystem;

constexpr const char* kApp = "Demo.app/Contents";

void set_time(const fs::path& path, std::time_t seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

std::string noise(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(random() & 0xff);
  return bytes;
}

// Version 1, and version 2 with every kind of change: bytes edited inside a file, a file
// renamed, one removed, one added, a mode changed, a folder gone and one new, a link.
void write_builds(const fs::path& v1, const fs::path& v2) {
  auto r1 = v1 / kApp / "Resources";
  fs::create_directories(v1 / kApp / "MacOS");
  fs::create_directories(r1 / "maps");
  fs::create_directories(r1 / "old_folder");
  test::write_text(v1 / kApp / "MacOS" / "Demo", "#!/bin/sh\nexit 0\n");
  fs::permissions(v1 / kApp / "MacOS" / "Demo", fs::perms(0755));
  std::string pack = noise(300'000, 1);
  test::write_text(r1 / "pack.bin", pack);
  test::write_text(r1 / "maps" / "a.txt", std::string(50'000, 'a') + noise(1000, 2));
  test::write_text(r1 / "gone.txt", "going away");
  test::write_text(r1 / "same.txt", "same bytes, other mode");
  test::write_text(r1 / "old_folder" / "x.txt", "in a folder that goes");
  fs::create_symlink("maps/a.txt", r1 / "link");
  fs::copy(v1, v2, fs::copy_options::recursive | fs::copy_options::copy_symlinks);

  auto r2 = v2 / kApp / "Resources";
  for (std::size_t at = 1000; at < pack.size(); at += 60'000) pack.replace(at, 16, noise(16, 3));
  test::write_text(r2 / "pack.bin", pack);
  fs::rename(r2 / "maps" / "a.txt", r2 / "maps" / "b.txt");
  fs::remove(r2 / "gone.txt");
  fs::permissions(r2 / "same.txt", fs::perms(0600));
  fs::remove_all(r2 / "old_folder");
  fs::create_directories(r2 / "new_folder");
  test::write_text(r2 / "new_folder" / "new.txt", "new in version 2");
  fs::remove(r2 / "link");
  fs::create_symlink("maps/b.txt", r2 / "link");

  std::time_t t1 = 1'700'000'000, t2 = 1'700'100'000;
  for (const auto& [root, time] : {std::pair{v1, t1}, std::pair{v2, t2}}) {
    std::vector<fs::path> paths;
    for (const auto& entry : fs::recursive_directory_iterator(root)) paths.push_back(entry.path());
    // Deepest first, so that setting a folder's time comes after what is in it.
    for (auto path = paths.rbegin(); path != paths.rend(); ++path) set_time(*path, time);
  }
  // Unchanged files keep version 1's time in version 2: a link of the old file is right.
  set_time(v2 / kApp / "MacOS" / "Demo", t1);
  set_time(r2 / "maps" / "b.txt", t1);
  set_time(r2 / "same.txt", t1);
}

// Every entry's type, mode, size, time to the nanosecond, link target and bytes.
std::map<std::string, std::string> describe_tree(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat info {};
    ::lstat(entry.path().c_str(), &info);
    auto& text = tree[entry.path().lexically_relative(root).string()];
    text = std::to_string(info.st_mode & (S_ISLNK(info.st_mode) ? S_IFMT : 07777 | S_IFMT)) +
           " " + std::to_string(info.st_size) + " " + std::to_string(info.st_mtim.tv_sec) + "." +
           std::to_string(info.st_mtim.tv_nsec);
    if (S_ISLNK(info.st_mode)) text += " -> " + fs::read_symlink(entry.path()).string();
    if (S_ISREG(info.st_mode)) text += " " + test::sha256_hex(test::read_text(entry.path()));
  }
  return tree;
}

// An unpack record without what differs between two installs of the same build: the
// folder's device and the inodes.
std::vector<std::string> record_entries(const fs::path& home, const std::string& version) {
  std::istringstream text(test::read_text(
      home / "Library/Application Support/com.tavon.launcher/unpacked" / version));
  std::vector<std::string> lines;
  std::string line;
  std::getline(text, line);
  std::getline(text, line);
  while (std::getline(text, line)) {
    auto first = line.find(' '), second = line.find(' ', first + 1);
    lines.push_back(line.substr(0, first) + line.substr(second));
  }
  return lines;
}

fs::path made_folder(const fs::path& path) {
  fs::create_directories(path);
  return path;
}

class PatchUpdateTest : public testing::Test {
 protected:
  void SetUp() override {
    write_builds(dir_.path() / "v1", dir_.path() / "v2");
    ASSERT_NE(server_.port(), 0);
  }

  test::ToolRun publish(const std::string& version, const std::string& build_id,
                        const fs::path& build, const fs::path& out,
                        std::vector<std::string> extra = {}) {
    std::vector<std::string> argv{TAVON_PUBLISH,   "--project",     "Demo",
                                  "--channel",     "dev",           "--version",
                                  version,         "--build-id",    build_id,
                                  "--executable",  "Demo.app",      "--server-name",
                                  "Local",         "--server-host", "127.0.0.1",
                                  "--server-port", "1",             "--base-url",
                                  server_.base_url()};
#ifdef TAVON_TEST_SIGNING_KEY
    argv.insert(argv.end(), {"--sign-key", TAVON_TEST_SIGNING_KEY});
#endif
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.insert(argv.end(), {build.string(), out.string()});
    auto run = test::run_tool(argv);
    // Version 1's manifest, as players who install it fetched it.
    if (version == "1.0.0" && out == release_) {
      fs::copy_file(out / "manifest" / "morvek-dev.json", dir_.path() / "v1.json",
                    fs::copy_options::overwrite_existing);
    }
    return run;
  }

  Json manifest() {
    return Json::parse(test::read_text(release_ / "manifest" / "morvek-dev.json"));
  }

  Json install(const fs::path& home, const Json& manifest, Json extra = Json::object()) {
    test::LauncherCli cli(home, server_.base_url());
    Json args{{"manifest", manifest},
              {"manifestUrl", server_.base_url() + "/manifest/morvek-dev.json"}};
    args.update(extra);
    return cli.call("download_and_install", args);
  }

  fs::path version_folder(const fs::path& home, const std::string& version) {
    return home / "Library/Application Support/com.tavon.launcher/versions" / version;
  }

  // The server's requests since the last call, once `expected` is among them: the server
  // logs a request just after it has answered it.
  std::string requests_with(const std::string& expected) {
    std::string fresh;
    for (int tries = 0; tries < 200; ++tries) {
      auto log = server_.log();
      fresh = log.substr(std::min(seen_, log.size()));
      if (fresh.find(expected) != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    seen_ += fresh.size();
    return fresh;
  }

  test::TempDir dir_;
  fs::path release_ = made_folder(dir_.path() / "release");
  test::DevServer server_{release_};
  std::size_t seen_ = 0;
};

TEST_F(PatchUpdateTest, APatchedUpdateIsTheFreshInstallOfTheSameBuild) {
  ASSERT_EQ(publish("1.0.0", "b1", dir_.path() / "v1", release_).exit_code, 0);
  test::TempDir patched, fresh;
  ASSERT_EQ(install(patched.path(), manifest())["ok"], true);

  auto published = publish("1.0.1", "b2", dir_.path() / "v2", release_);
  ASSERT_EQ(published.exit_code, 0) << published.err;
  EXPECT_NE(published.out.find("patch     "), std::string::npos) << published.out;
  auto v2 = manifest();
  auto patches = v2["client"]["mac"]["patches"];
  ASSERT_EQ(patches.size(), 1u) << v2.dump();
  EXPECT_EQ(patches[0]["from"], "1.0.0");
  EXPECT_EQ(patches[0]["fromBuildId"], "b1");
  EXPECT_LT(patches[0]["sizeBytes"].get<std::uint64_t>(),
            v2["client"]["mac"]["sizeBytes"].get<std::uint64_t>() / 10);

  // What launcher-cli says an Update downloads, and tavon-publish verify of the patch.
  auto url = server_.base_url() + "/manifest/morvek-dev.json";
  auto home = "HOME=" + patched.path().string();
  auto check = test::run_tool({TAVON_LAUNCHER_CLI, "check", url}, "", {home});
  auto sizes = [](const Json& bytes) {
    return cli::human_size(static_cast<double>(bytes.get<std::uint64_t>()));
  };
  EXPECT_NE(check.out.find("Offer      Update 1.0.0 → 1.0.1 (patch " +
                           sizes(patches[0]["sizeBytes"]) + " of " +
                           sizes(v2["client"]["mac"]["sizeBytes"]) + ")\n"),
            std::string::npos)
      << check.out;
  auto status = test::run_tool({TAVON_LAUNCHER_CLI, "status", "--json", url}, "", {home});
  EXPECT_EQ(Json::parse(status.out)["download"],
            (Json{{"kind", "patch"},
                  {"sizeBytes", patches[0]["sizeBytes"]},
                  {"archiveSizeBytes", v2["client"]["mac"]["sizeBytes"]}}));
#ifdef TAVON_TEST_SIGNING_KEY
  auto verify = [&] {
    return test::run_tool({TAVON_PUBLISH, "verify", "--release-key",
                           (fs::path(TAVON_TEST_SIGNING_KEY).parent_path() / "release.pub").string(),
                           (release_ / "manifest" / "morvek-dev.json").string()});
  };
  auto verified = verify();
  EXPECT_EQ(verified.exit_code, 0) << verified.out;
  EXPECT_NE(verified.out.find("patch     from 1.0.0 (b1): ok"), std::string::npos) << verified.out;
  auto patch_file = release_ / "builds" / "Demo_1.0.0_to_1.0.1_mac.patch";
  auto patch_bytes = test::read_text(patch_file);
  test::write_text(patch_file, patch_bytes + "tail");
  verified = verify();
  EXPECT_EQ(verified.exit_code, 1);
  EXPECT_NE(verified.out.find("bytes, the manifest says"), std::string::npos) << verified.out;
  test::write_text(patch_file, patch_bytes);
#endif

  requests_with("");
  auto updated = install(patched.path(), v2);
  ASSERT_EQ(updated["ok"], true) << updated.dump();
  auto requests = requests_with("GET /builds/Demo_1.0.0_to_1.0.1_mac.patch 200");
  EXPECT_NE(requests.find("GET /builds/Demo_1.0.0_to_1.0.1_mac.patch 200"), std::string::npos);
  EXPECT_EQ(requests.find(".zip"), std::string::npos) << requests;

  auto installed = install(fresh.path(), v2);
  ASSERT_EQ(installed["ok"], true);
  EXPECT_EQ(describe_tree(version_folder(patched.path(), "1.0.1")),
            describe_tree(version_folder(fresh.path(), "1.0.1")));
  EXPECT_FALSE(fs::exists(version_folder(patched.path(), "1.0.0")));
  EXPECT_EQ(record_entries(patched.path(), "1.0.1"), record_entries(fresh.path(), "1.0.1"));
  // The same state, but for where each home is and when it was written.
  for (auto* state : {&updated["value"], &installed["value"]}) {
    for (const char* key : {"installPath", "installedAt", "lastChecked"}) state->erase(key);
  }
  EXPECT_EQ(updated["value"], installed["value"]);

}

// The manifest with the patch's entry changed to `bytes`, signed again as publish signed it,
// so that only the patch itself is wrong.
Json with_patch_bytes(Json manifest, const std::string& bytes) {
  auto& patch = manifest["client"]["mac"]["patches"][0];
  patch["sha256"] = test::sha256_hex(bytes);
  patch["sizeBytes"] = bytes.size();
#ifdef TAVON_TEST_SIGNING_KEY
  auto sequence = manifest["sequence"].get<std::uint64_t>();
  for (const char* key : {"signatures", "expiresAt", "sequence"}) manifest.erase(key);
  auto key = release::SigningKey::load(TAVON_TEST_SIGNING_KEY);
  manifest = *release::sign_manifest(std::move(manifest), *key,
                                     now_utc() + std::chrono::hours(1), sequence);
#endif
  return manifest;
}

TEST_F(PatchUpdateTest, AnyReasonThePatchCannotServeEndsInTheArchiveWithTheBuildUntouched) {
  ASSERT_EQ(publish("1.0.0", "b1", dir_.path() / "v1", release_).exit_code, 0);
  ASSERT_EQ(publish("1.0.1", "b2", dir_.path() / "v2", release_).exit_code, 0);
  const Json v2 = manifest();
  auto patch_file = release_ / "builds" / "Demo_1.0.0_to_1.0.1_mac.patch";
  auto archive = release_ / "builds" / "Demo_1.0.1_mac.zip";
  const std::string patch = test::read_text(patch_file);
  test::TempDir fresh;
  ASSERT_EQ(install(fresh.path(), v2)["ok"], true);
  const auto v2_tree = describe_tree(version_folder(fresh.path(), "1.0.1"));

  auto edited = [&](std::size_t at, std::string_view with) {
    auto bytes = patch;
    bytes.replace(at, with.size(), with);
    return bytes;
  };
  auto from_build = patch.find("b1");  // the header's "from" build id
  struct Case {
    const char* name;
    std::string served;  // the patch file on the server
    std::function<Json()> manifest;
    std::function<void(const fs::path& old_build)> game = [](const fs::path&) {};
    Json args = Json::object();
  };
  const Case cases[] = {
      {"a file the game changed", patch, [&] { return v2; },
       [](const fs::path& old) {
         test::write_text(old / kApp / "Resources/pack.bin", "the game wrote this");
       }},
      {"a flipped byte", edited(patch.size() / 2, std::string(1, ~patch[patch.size() / 2])),
       [&] { return v2; }},
      {"cut short", patch.substr(0, patch.size() / 2), [&] { return v2; }},
      {"another build id", edited(from_build, "bX"),
       [&] { return with_patch_bytes(v2, edited(from_build, "bX")); }},
      {"a format from the future", edited(8, "\x07"),
       [&] { return with_patch_bytes(v2, edited(8, "\x07")); }},
      // Inside the frames: what the digest alone would have let through.
      {"malformed, with its digest", edited(patch.size() / 2, std::string(30, '\xff')),
       [&] { return with_patch_bytes(v2, edited(patch.size() / 2, std::string(30, '\xff'))); }},
      {"the whole archive asked for", patch, [&] { return v2; },
       [](const fs::path&) {}, Json{{"wholeArchive", true}}},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    test::TempDir home;
    ASSERT_EQ(install(home.path(), Json::parse(test::read_text(dir_.path() / "v1.json")))["ok"],
              true);
    auto old_build = version_folder(home.path(), "1.0.0");
    test_case.game(old_build);
    const auto old_tree = describe_tree(old_build);
    test::write_text(patch_file, test_case.served);

    // Without the archive to fall back on, the install fails with the old build whole.
    fs::rename(archive, archive.string() + ".away");
    requests_with("");
    auto failed = install(home.path(), test_case.manifest(), test_case.args);
    fs::rename(archive.string() + ".away", archive);
    EXPECT_EQ(failed["ok"], false) << failed.dump();
    const std::string missing = "GET /builds/Demo_1.0.1_mac.zip 404";
    EXPECT_NE(requests_with(missing).find(missing), std::string::npos);
    EXPECT_EQ(describe_tree(old_build), old_tree);
    EXPECT_EQ(test::LauncherCli(home.path(), server_.base_url())
                  .call("read_install_state")["value"]["installedVersion"],
              "1.0.0");

    auto updated = install(home.path(), test_case.manifest(), test_case.args);
    ASSERT_EQ(updated["ok"], true) << updated.dump();
    const std::string fetched = "GET /builds/Demo_1.0.1_mac.zip 200";
    EXPECT_NE(requests_with(fetched).find(fetched), std::string::npos);
    EXPECT_EQ(describe_tree(version_folder(home.path(), "1.0.1")), v2_tree);
  }
  test::write_text(patch_file, patch);
}

// A runner that starts from an empty folder names the live release with --previous: by
// its address (the archive fetched and checked) or by its manifest file.
TEST_F(PatchUpdateTest, AFreshFolderPatchesFromTheReleaseItIsGiven) {
  ASSERT_EQ(publish("1.0.0", "b1", dir_.path() / "v1", release_).exit_code, 0);
  for (const std::string& previous :
       {server_.base_url() + "/manifest/morvek-dev.json",
        (release_ / "manifest" / "morvek-dev.json").string()}) {
    SCOPED_TRACE(previous);
    test::TempDir ci;
    auto out = ci.path() / "release";
    auto published =
        publish("1.0.1", "b2", dir_.path() / "v2", out, {"--previous", previous});
    ASSERT_EQ(published.exit_code, 0) << published.err;
    EXPECT_TRUE(fs::exists(out / "builds" / "Demo_1.0.0_to_1.0.1_mac.patch"));
    auto listed = Json::parse(test::read_text(out / "manifest" / "morvek-dev.json"));
    EXPECT_EQ(listed["client"]["mac"]["patches"][0]["fromBuildId"], "b1");
    // Nothing of the old release is copied into the new folder but the patch.
    EXPECT_FALSE(fs::exists(out / "builds" / "Demo_1.0.0_mac.zip"));
  }
  // An archive that is not the one the manifest names is refused, and nothing written.
  test::write_text(release_ / "builds" / "Demo_1.0.0_mac.zip", "other bytes");
  test::TempDir ci;
  auto refused = publish("1.0.1", "b2", dir_.path() / "v2", ci.path() / "release",
                         {"--previous", server_.base_url() + "/manifest/morvek-dev.json"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("integrity"), std::string::npos) << refused.err;
  EXPECT_FALSE(fs::exists(ci.path() / "release" / "manifest"));
}

}  // namespace
}  // namespace tavon
