// The launcher's own update, end to end with real programs of two versions: this build's
// launcher-cli as the running app (version A) and the same code linked as the next version
// (B), published by tavon-publish into a release folder that tavon-devserver serves.

#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <thread>

#include "build_config.hpp"
#include "signing.hpp"
#include "support/release_kit.hpp"

#if defined(TAVON_TEST_SIGNING_KEY) && defined(TAVON_DITTO)
namespace tavon {
namespace {

namespace fs = std::filesystem;

const std::string kNext = TAVON_NEXT_VERSION;
const std::string kA = std::string("Tavon launcher ") + build::kVersion;
const std::string kB = "Tavon launcher " + kNext;

// Links, or copies across volumes: the programs are only ever read.
void put_program(const fs::path& from, const fs::path& to) {
  std::error_code linked;
  fs::create_hard_link(from, to, linked);
  if (linked) fs::copy_file(from, to);
}

// An app folder as the Linux launcher ships one: launcher-cli, the window's launcher when
// this build has one, and the ditto stand-in.
void make_app(const fs::path& folder, const fs::path& programs) {
  fs::create_directories(folder);
  for (const char* name : {"launcher-cli", "launcher"}) {
    if (fs::exists(programs / name)) put_program(programs / name, folder / name);
  }
  put_program(TAVON_DITTO, folder / "ditto");
}

std::string first_line(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

fs::path made(fs::path folder) {
  fs::create_directories(folder);
  return folder;
}

// One player's machine: the app (A) in apps/Tavon, a home, and a release folder served.
class Scene {
 public:
  Scene() {
    fs::create_directories(home_);
    make_app(app_, fs::path(TAVON_LAUNCHER_CLI).parent_path());
  }

  const fs::path& app() const { return app_; }
  fs::path work() const { return app_.parent_path() / ".Tavon.tavon-update"; }
  std::string feed_url() const { return server_.base_url() + "/launcher/feed.json"; }
  fs::path feed_file() const { return release_ / "launcher/feed.json"; }
  const fs::path& home() const { return home_; }

  // B's programs as an app folder of their own, for tavon-publish.
  fs::path next_app() const {
    auto folder = temp_.path() / "b/Tavon";
    if (!fs::exists(folder)) make_app(folder, TAVON_NEXT_VERSION_DIR);
    return folder;
  }

  test::ToolRun publish(const fs::path& app, const std::string& version = kNext) const {
    return test::run_tool({TAVON_PUBLISH, "launcher", app.string(), release_.string(), "--version",
                           version, "--base-url", server_.base_url(), "--sign-key",
                           TAVON_TEST_SIGNING_KEY, "--platform", build::kPlatformKey});
  }

  // The app's launcher-cli, run as a player would: from the app, with this home.
  test::ToolRun cli(std::vector<std::string> args, const std::string& input = "") const {
    args.insert(args.begin(), (app_ / "launcher-cli").string());
    return test::run_tool(args, input, {"HOME=" + home_.string()});
  }
  test::ToolRun self_update(bool apply) const {
    std::vector<std::string> args{"self-update", feed_url()};
    if (apply) args.push_back("--apply");
    return cli(args);
  }
  std::string app_version() const { return first_line(cli({"--version"}).out); }

  Json feed() const { return Json::parse(test::read_text(feed_file())); }
  // The feed as it is, with its envelope signed again as given.
  void sign_feed(Json feed, const release::SigningKey& key, Timestamp expires,
                 std::uint64_t sequence) const {
    auto signed_feed = release::sign_manifest(std::move(feed), key, expires, sequence);
    ASSERT_TRUE(signed_feed) << signed_feed.error();
    test::write_text(feed_file(), signed_feed->dump());
  }
  fs::path data_folder() const {
    return home_ / "Library/Application Support" / build::kBundleIdentifier;
  }

 private:
  test::TempDir temp_;
  fs::path home_ = temp_.path() / "home";
  fs::path app_ = temp_.path() / "apps/Tavon";
  fs::path release_ = made(temp_.path() / "release");
  test::DevServer server_{release_};
};

release::SigningKey test_key() {
  auto key = release::SigningKey::load(TAVON_TEST_SIGNING_KEY);
  EXPECT_TRUE(key) << key.error();
  return *key;
}

Timestamp in_days(int days) {
  return now_utc() + std::chrono::days(days);
}

TEST(SelfUpdateTest, TheNextVersionSwapsInAndProvesItselfOnItsFirstAnswer) {
  Scene scene;
  auto published = scene.publish(scene.next_app());
  ASSERT_EQ(published.exit_code, 0) << published.err;

  auto plan = scene.self_update(false);
  EXPECT_EQ(plan.exit_code, 0) << plan.err;
  EXPECT_NE(plan.out.find("Available  " + kNext), std::string::npos) << plan.out;
  EXPECT_NE(plan.out.find("Would      download it"), std::string::npos) << plan.out;
  EXPECT_EQ(scene.app_version(), kA) << "a plan changes nothing";

  auto applied = scene.self_update(true);
  ASSERT_EQ(applied.exit_code, 0) << applied.out << applied.err;
  EXPECT_NE(applied.out.find(std::string("Updated    ") + build::kVersion + " → " + kNext),
            std::string::npos)
      << applied.out;
  EXPECT_EQ(scene.app_version(), kB);
  // A is kept, out of sight, until B has answered a command.
  auto kept = scene.work() / "previous/launcher-cli";
  ASSERT_TRUE(fs::exists(kept));
  EXPECT_EQ(first_line(test::run_tool({kept.string(), "--version"}).out), kA);

  EXPECT_EQ(Json::parse(test::read_text(scene.work() / "state.json"))["trial"]["version"], kNext);
  auto status = scene.cli({"status", "--json"});
  ASSERT_EQ(status.exit_code, 0) << status.err;
  EXPECT_FALSE(fs::exists(scene.work() / "previous")) << "B answered: A is deleted";
  EXPECT_EQ(Json::parse(test::read_text(scene.work() / "state.json"))["trial"], nullptr);
  auto after = scene.self_update(false);
  EXPECT_EQ(after.exit_code, 0);
  EXPECT_NE(after.out.find("up to date (" + kNext + ")"), std::string::npos) << after.out;
}

TEST(SelfUpdateTest, RefusesWhatItCannotTrustAndChangesNothing) {
  struct Case {
    std::string name;
    std::function<void(const Scene&)> prepare;  // after B is published
    std::string said;
    bool version_refused;  // never offered again
  };
  auto resigned = [](std::function<void(Json&)> change, std::uint64_t sequence = 1,
                     int expires_in_days = 30) {
    return [=](const Scene& scene) {
      auto feed = scene.feed();
      change(feed);
      scene.sign_feed(feed, test_key(), in_days(expires_in_days), sequence);
    };
  };
  const std::vector<Case> cases = {
      {"tampered archive",
       [](const Scene& scene) {
         auto url = scene.feed()["downloadUrl"].get<std::string>();
         auto archive = scene.feed_file().parent_path() / url.substr(url.rfind('/') + 1);
         std::fstream file(archive, std::ios::in | std::ios::out | std::ios::binary);
         file.seekp(100);
         file.put('\x7f');
       },
       "integrity: expected sha256", false},
      {"unsigned feed",
       [](const Scene& scene) {
         auto feed = scene.feed();
         feed.erase("signatures");
         test::write_text(scene.feed_file(), feed.dump());
       },
       "integrity: the feed is not signed", false},
      {"another key",
       [](const Scene& scene) {
         auto other = release::SigningKey::generate();
         ASSERT_TRUE(other);
         scene.sign_feed(scene.feed(), *other, in_days(30), 7);
       },
       "integrity: the feed is signed by an unknown key", false},
      {"lower sequence",
       [&](const Scene& scene) {
         resigned([](Json&) {}, 9)(scene);
         ASSERT_EQ(scene.self_update(false).exit_code, 0);  // sequence 9 accepted
         resigned([](Json&) {}, 8)(scene);
       },
       "integrity: the feed's sequence 8 is lower than 9, already accepted: an older feed", false},
      {"expired feed", resigned([](Json&) {}, 1, -1), "integrity: the feed expired at", false},
      {"feed for another platform", resigned([](Json& feed) { feed["platform"] = "win64"; }),
       "the feed is for Tavon on win64", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    ASSERT_EQ(scene.publish(scene.next_app()).exit_code, 0);
    c.prepare(scene);
    auto applied = scene.self_update(true);
    EXPECT_EQ(applied.exit_code, 1) << applied.out;
    EXPECT_NE(applied.err.find(c.said), std::string::npos) << applied.err;
    EXPECT_EQ(scene.app_version(), kA);
    EXPECT_FALSE(fs::exists(scene.work() / "next"));
    EXPECT_FALSE(fs::exists(scene.work() / "download.zip"));
  }

  // A B whose launcher-cli says another version than the feed's: deleted, never again.
  Scene scene;
  auto liar = scene.next_app();
  fs::remove(liar / "launcher-cli");
  test::write_text(liar / "launcher-cli", "#!/bin/sh\necho 'Tavon launcher 9.9.9'\n");
  fs::permissions(liar / "launcher-cli", fs::perms(0755));
  ASSERT_EQ(scene.publish(liar).exit_code, 0);
  auto applied = scene.self_update(true);
  EXPECT_EQ(applied.exit_code, 1);
  EXPECT_NE(
      applied.err.find("the new launcher-cli says \"Tavon launcher 9.9.9\", not \"" + kB + "\""),
      std::string::npos)
      << applied.err;
  EXPECT_EQ(scene.app_version(), kA);
  EXPECT_FALSE(fs::exists(scene.work() / "next"));
  EXPECT_FALSE(fs::exists(scene.work() / "unpack"));
  auto again = scene.self_update(false);
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_EQ(again.out.find("Available"), std::string::npos) << again.out;
  EXPECT_NE(again.out.find("never again: " + kNext), std::string::npos) << again.out;
}

TEST(SelfUpdateTest, ANewLauncherThatEndsBeforeAnsweringTwiceIsSwappedBack) {
  Scene scene;
  ASSERT_EQ(scene.publish(scene.next_app()).exit_code, 0);
  ASSERT_EQ(scene.self_update(true).exit_code, 0);
  ASSERT_EQ(scene.app_version(), kB);
  // B started twice and ended at once without answering anything (no call on its input).
  for (int start = 1; start <= 2; ++start) {
    auto ended = scene.cli({});
    EXPECT_EQ(ended.exit_code, 0) << ended.err;
    EXPECT_EQ(ended.out, "");
  }
  // Its third start swaps A back, and A answers.
  auto status = scene.cli({"status", "--json"});
  EXPECT_EQ(status.exit_code, 0) << status.err;
  EXPECT_NE(status.err.find("the launcher it replaced is back"), std::string::npos) << status.err;
  EXPECT_EQ(scene.app_version(), kA);
  EXPECT_FALSE(fs::exists(scene.work() / "previous"));
  auto again = scene.self_update(true);
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.out.find("Updated"), std::string::npos) << again.out;
  EXPECT_NE(again.out.find("never again: " + kNext), std::string::npos) << again.out;
  EXPECT_EQ(scene.app_version(), kA);
}

TEST(SelfUpdateTest, AReadOnlyAppAndARunningInstallChangeNothing) {
  Scene scene;
  ASSERT_EQ(scene.publish(scene.next_app()).exit_code, 0);

  // The app's folder mounted read-only in a mount namespace of its own.
  auto read_only = [&](const std::string& command) {
    auto apps = scene.app().parent_path().string();
    return test::run_tool(
        {"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
         "mount --bind \"$0\" \"$0\" && mount -o remount,ro,bind \"$0\" && cd / && exec " + command,
         apps, (scene.app() / "launcher-cli").string(), scene.feed_url()},
        "", {"HOME=" + scene.home().string()});
  };
  auto applied = read_only("\"$1\" self-update \"$2\" --apply");
  EXPECT_EQ(applied.exit_code, 1) << applied.err;
  EXPECT_NE(applied.out.find("Available  " + kNext), std::string::npos) << applied.out;
  EXPECT_NE(applied.out.find("Cannot     apply it here: the app's volume is read-only"),
            std::string::npos)
      << applied.out;
  auto version = read_only("\"$1\" --version");
  EXPECT_NE(version.out.find("Update     cannot update here: the app's volume is read-only"),
            std::string::npos)
      << version.out;
  EXPECT_FALSE(fs::exists(scene.work()));

  // A game install holds the install lock: the launcher's own update waits for it.
  fs::create_directories(scene.data_folder());
  auto lock_path = scene.data_folder() / "install.lock";
  test::write_text(lock_path, "");
  int lock = ::open(lock_path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  auto waiting = scene.self_update(true);
  EXPECT_EQ(waiting.exit_code, 1);
  EXPECT_NE(waiting.err.find("a game install is running; the launcher's own update waits for it"),
            std::string::npos)
      << waiting.err;
  EXPECT_FALSE(fs::exists(scene.work() / "next"));
  EXPECT_EQ(scene.app_version(), kA);
  ::close(lock);
  EXPECT_EQ(scene.self_update(true).exit_code, 0);
  EXPECT_EQ(scene.app_version(), kB);
}

TEST(SelfUpdateTest, AStagedLauncherSwapsInAtTheNextStart) {
  Scene scene;
  ASSERT_EQ(scene.publish(scene.next_app()).exit_code, 0);
  // Another launcher process of the app runs (launcher-cli waiting for calls): the new
  // one is downloaded and checked, and waits.
  auto command = "exec env HOME='" + scene.home().string() + "' '" +
                 (scene.app() / "launcher-cli").string() + "' >/dev/null 2>&1";
  std::FILE* other = ::popen(command.c_str(), "w");
  ASSERT_NE(other, nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto applied = scene.self_update(true);
  EXPECT_EQ(applied.exit_code, 0) << applied.err;
  EXPECT_NE(applied.out.find("Staged     " + kNext), std::string::npos) << applied.out;
  EXPECT_NE(applied.out.find("Waits      another launcher process"), std::string::npos)
      << applied.out;
  EXPECT_EQ(scene.app_version(), kA);
  ::pclose(other);

  // The next start swaps it in before anything else, and runs as B.
  auto status = scene.cli({"status", "--json"});
  EXPECT_EQ(status.exit_code, 0) << status.err;
  EXPECT_EQ(scene.app_version(), kB);
  EXPECT_FALSE(fs::exists(scene.work() / "previous")) << "B answered: A is deleted";
}

}  // namespace
}  // namespace tavon
#endif
