// tavon-publish launcher: the launcher app packed for its own update, and the signed feed
// that offers it, as the launcher checks it; tavon-publish verify on such a feed.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <map>

#include "build_config.hpp"
#include "install/signature.hpp"
#include "signing.hpp"
#include "support/archives.hpp"
#include "support/release_kit.hpp"
#include "update/launcher_feed.hpp"

namespace tavon {
namespace {

namespace fs = std::filesystem;

// The mode is set outright instead of being left to the umask, because the exec bit decides
// whether launcher-cli is accepted and snapshot() compares modes.
void write_program(const fs::path& path, std::string_view text) {
  test::write_text(path, text);
  fs::permissions(path, fs::perms(0755));
}

// The Linux launcher's folder of programs, and a bundle; a release folder and a key.
struct LauncherStudio {
  LauncherStudio() {
    // A script stands in for the real program, so a test can run the copy unpacked from the
    // archive and read its output.
    write_program(app / "launcher-cli", "#!/bin/sh\necho 'Tavon launcher 0.2.0'\n");
    write_program(app / "launcher", "#!/bin/sh\n");
    test::write_text(app / "share/pages/1/index.html", "<p>page</p>\n");
    // This link and the next are relative and stay inside the app, which the publisher accepts.
    // Their targets are stored as written and resolve from the link's own folder, so
    // ../launcher-cli in share means the program at the top.
    fs::create_directory_symlink("1", app / "share/pages/current");
    fs::create_symlink("../launcher-cli", app / "share/cli");

    write_program(bundle / "Contents/MacOS/launcher", "#!/bin/sh\n");
    plist(R"(<dict>
	<key>CFBundleName</key>
	<string>Tavon</string>
	<key>LSMinimumSystemVersion</key>
	<string>12.0</string>
</dict>)");

    // Each studio makes its own key pair, so a feed signed in one does not pass under the key of
    // another.
    auto made = release::SigningKey::generate();
    EXPECT_TRUE(made) << made.error();
    test::write_text(key, made->private_pem());
    fs::permissions(key, fs::perms(0600));
    auto public_key = parse_release_key(made->public_pem());
    EXPECT_TRUE(public_key) << public_key.error();
    release_key = *public_key;
    // The public key is kept in two forms: parsed, for checks made inside the test, and as a file,
    // for the verify command.
    test::write_text(public_key_file, made->public_pem());
  }

  // Replaces the whole Info.plist, so a test that calls this again loses the keys the constructor
  // wrote. It is const because only the disk changes.
  void plist(std::string_view dict) const {
    test::write_text(bundle / "Contents/Info.plist",
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" +
                         std::string(dict) + "\n</plist>\n");
  }

  // Runs the tool and hands back its exit code and output without judging them, so refusals can be
  // tested as well. The extra options go before the two positional arguments, the app and the
  // release folder.
  test::ToolRun publish(const std::string& version,
                        const std::vector<std::string>& options = {}) const {
    std::vector<std::string> args = {TAVON_PUBLISH, "launcher",   "--version",
                                     version,       "--base-url", "http://127.0.0.1:1/"};
    // Without the key the command stays otherwise the same, which is how the refusal of an
    // unsigned feed is reached.
    if (sign) args.insert(args.end(), {"--sign-key", key.string()});
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(app.string());
    args.push_back(out_dir.string());
    return test::run_tool(args);
  }

  // Checks the published feed with the public key alone; the private key is not passed.
  test::ToolRun verify(const std::vector<std::string>& options = {}) const {
    std::vector<std::string> args = {TAVON_PUBLISH, "verify", "--release-key",
                                     public_key_file.string()};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(feed_file.string());
    return test::run_tool(args);
  }

  Json feed() const { return Json::parse(test::read_text(feed_file)); }
  // Takes the file name from the feed's download URL instead of building it from the version, so
  // it also finds an archive that had to be given another name. A feed must have been published
  // before.
  fs::path archive() const {
    return out_dir / "launcher" / fs::path(feed()["downloadUrl"].get<std::string>()).filename();
  }

  // Has to stay the first member: the paths below are built from it, and members are initialised
  // in the order of their declaration.
  test::TempDir dir;
  fs::path app = dir.path() / "dist/tavon";
  fs::path bundle = dir.path() / "dist-mac/Tavon.app";
  fs::path out_dir = dir.path() / "release";
  // Computed once from the first out_dir. A case that later points out_dir elsewhere does not move
  // this path, so feed() would go on reading the old place.
  fs::path feed_file = out_dir / "launcher/feed.json";
  fs::path key = dir.path() / "keys/release.key";
  fs::path public_key_file = dir.path() / "keys/release.pub";
  ReleaseKey release_key;
  bool sign = true;
};

// Publishes and expects success, for later versions as much as for the first. A failed ASSERT
// returns only from this helper, so the calling test is marked as failed but goes on.
void publish_first(const LauncherStudio& studio, const std::string& version,
                   const std::vector<std::string>& options = {}) {
  auto run = studio.publish(version, options);
  ASSERT_EQ(run.exit_code, 0) << run.err;
}

// Every file, folder and link below `root` with its mode and content.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> tree;
  // A missing folder and an empty one both give an empty map, so a test that must tell them apart
  // also has to ask whether the folder exists.
  if (!fs::exists(root)) return tree;
  // The iterator does not follow links to folders by default, so share/pages/current is recorded
  // as one link and the pages behind it are not listed twice.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // lstat describes a link itself, where stat would describe its target.
    struct stat info {};
    ::lstat(entry.path().c_str(), &info);
    auto content = S_ISREG(info.st_mode)   ? test::read_text(entry.path())
                   : S_ISLNK(info.st_mode) ? fs::read_symlink(entry.path()).string()
                                           : "";
    // The mask keeps the file type and the nine permission bits and drops setuid, setgid and
    // sticky. The number is printed in decimal: a regular file with mode 0755 is 0100755, so its
    // entry starts with "33261 ".
    tree[entry.path().lexically_relative(root).string()] =
        std::to_string(info.st_mode & 0170777) + " " + content;
  }
  return tree;
}

TEST(PublishLauncherTest, FeedPassesTheLaunchersCheckAndNamesTheArchiveOfTheApp) {
  LauncherStudio studio;
  auto run = studio.publish("0.2.0");
  ASSERT_EQ(run.exit_code, 0) << run.err;

  auto feed = studio.feed();
  // The launcher's own signature check and decoder read what the tool wrote, so a change to the
  // format on one side only makes this test fail.
  auto checked =
      check_signed_release(feed, std::span(&studio.release_key, 1), now_utc(), 0, "feed");
  ASSERT_TRUE(checked) << checked.error().display();
  auto decoded = decode_launcher_feed(feed);
  ASSERT_TRUE(decoded) << decoded.error();
  auto archive =
      studio.out_dir / "launcher" / (std::string(build::kProductName) + "_0.2.0_other.zip");
  auto bytes = test::read_text(archive);
  EXPECT_EQ(decoded->product, build::kProductName);
  // The app is a plain folder and no --platform was given, so the feed is for "other"; a bundle
  // gives "mac".
  EXPECT_EQ(decoded->platform, "other");
  EXPECT_EQ(decoded->version, "0.2.0");
  EXPECT_EQ(decoded->download_url, "http://127.0.0.1:1/launcher/" + archive.filename().string());
  EXPECT_EQ(decoded->sha256, test::sha256_hex(bytes));
  EXPECT_EQ(decoded->size_bytes, bytes.size());
  // "0" stands for no lower limit, which verify prints as "any system".
  EXPECT_EQ(decoded->minimum_system_version, "0");
  EXPECT_EQ(checked->sequence, feed["sequence"].get<std::uint64_t>());
  auto expires = parse_rfc3339(feed["expiresAt"].get<std::string>());
  ASSERT_TRUE(expires);
  // A feed lasts 30 days unless told otherwise. The five minutes allow for the time between the
  // tool's run and this line.
  EXPECT_LT(std::chrono::abs(*expires - now_utc() - std::chrono::days(30)),
            std::chrono::minutes(5));

  // The feed and the archive, nothing staged beside them.
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(studio.out_dir)) {
    if (!entry.is_directory()) files.push_back(entry.path());
  }
  // The order of directory iteration is unspecified. Once sorted, the archive comes first, because
  // the capital T of its name sorts before the f of feed.json.
  std::ranges::sort(files);
  EXPECT_EQ(files, (std::vector<fs::path>{archive, studio.feed_file}));

#ifdef TAVON_DITTO
  // The archive unpacks to the app folder itself, programs runnable and links kept.
  auto unpacked = studio.dir.path() / "unpacked";
  // ditto is the macOS archiving tool; -x extracts, and -k makes it read a zip archive.
  auto ditto = test::run_tool({TAVON_DITTO, "-x", "-k", archive.string(), unpacked.string()});
  ASSERT_EQ(ditto.exit_code, 0) << ditto.err;
  std::vector<std::string> top;
  for (const auto& entry : fs::directory_iterator(unpacked)) {
    top.push_back(entry.path().filename().string());
  }
  // The archive holds the app folder under its own name, not its loose contents.
  EXPECT_EQ(top, std::vector<std::string>{"tavon"});
  EXPECT_EQ(snapshot(unpacked / "tavon"), snapshot(studio.app));
  auto cli = test::run_tool({(unpacked / "tavon/launcher-cli").string()});
  EXPECT_EQ(cli.out, "Tavon launcher 0.2.0\n");
#endif
}

// A bundle's feed is for the Mac, and for the systems its Info.plist names.
TEST(PublishLauncherTest, TakesABundlesOldestSystemFromItsInfoPlistUnlessTold) {
  struct Case {
    std::string what;
    std::string dict;  // the Info.plist's dict, or the whole file when it is binary
    std::vector<std::string> options;
    std::string minimum;  // the feed's, or the start of the refusal
    bool refused = false;
  };
  // An option wins over the plist, so 13.1 replaces the bundle's 12.0. It also makes a binary
  // plist acceptable, since the value then need not be read from it. A plist without the key means
  // any system, but a value that is present and malformed is refused instead of being taken as
  // absent.
  const Case cases[] = {
      {"the bundle's own",
       "<dict>\n<key>CFBundleShortVersionString</key><string>0.2.0</string>\n"
       "<key>LSMinimumSystemVersion</key>\n\t<string>12.0</string>\n</dict>",
       {},
       "12.0"},
      {"none named: any", "<dict><key>CFBundleName</key><string>Tavon</string></dict>", {}, "0"},
      {"an option over the bundle's",
       "<dict><key>LSMinimumSystemVersion</key><string>12.0</string></dict>",
       {"--minimum-system-version", "13.1"},
       "13.1"},
      {"a binary plist with the option", "bplist00\x01", {"--minimum-system-version", "11"}, "11"},
      {"a binary plist",
       "bplist00\x01",
       {},
       "Contents/Info.plist: it is a binary property list, which tavon-publish does not read; "
       "give --minimum-system-version",
       true},
      {"a value that is no version",
       "<dict><key>LSMinimumSystemVersion</key><string>12.x</string></dict>",
       {},
       "Contents/Info.plist: LSMinimumSystemVersion \"12.x\" is not a system version; give "
       "--minimum-system-version",
       true},
      {"a bundle of another version",
       "<dict><key>CFBundleShortVersionString</key><string>0.1.0</string></dict>",
       {},
       "Tavon.app is version 0.1.0 (its CFBundleShortVersionString), not 0.2.0: launchers "
       "would take it for 0.2.0 and update to it again and again",
       true},
      {"a value that is no string",
       "<dict><key>LSMinimumSystemVersion</key><integer>12</integer></dict>",
       {},
       "LSMinimumSystemVersion is not a string",
       true},
  };
  // Every case needs its own studio: a release folder that already has a feed for 0.2.0 would
  // refuse 0.2.0 again.
  for (const auto& c : cases) {
    LauncherStudio studio;
    // plist() would wrap the text in XML, so content that begins like a binary plist is written as
    // it is.
    if (c.dict.starts_with("bplist")) {
      test::write_text(studio.bundle / "Contents/Info.plist", c.dict);
    } else {
      studio.plist(c.dict);
    }
    // From here publish() packs the bundle in place of the folder of programs.
    studio.app = studio.bundle;
    auto run = studio.publish("0.2.0", c.options);
    if (c.refused) {
      EXPECT_EQ(run.exit_code, 2) << c.what;
      EXPECT_NE(run.err.find(c.minimum), std::string::npos) << c.what << ": " << run.err;
      // The refusal comes before anything is written: not even the release folder has been made.
      EXPECT_FALSE(fs::exists(studio.out_dir)) << c.what;
      continue;
    }
    ASSERT_EQ(run.exit_code, 0) << c.what << ": " << run.err;
    auto feed = studio.feed();
    EXPECT_EQ(feed["minimumSystemVersion"], c.minimum) << c.what;
    EXPECT_EQ(feed["platform"], "mac") << c.what;
    EXPECT_EQ(studio.archive().filename(), std::string(build::kProductName) + "_0.2.0_mac.zip");
#ifdef TAVON_DITTO
    auto unpacked = studio.dir.path() / "unpacked";
    auto ditto =
        test::run_tool({TAVON_DITTO, "-x", "-k", studio.archive().string(), unpacked.string()});
    ASSERT_EQ(ditto.exit_code, 0) << ditto.err;
    EXPECT_EQ(snapshot(unpacked / "Tavon.app"), snapshot(studio.bundle)) << c.what;
#endif
  }
}

// The launcher updates only to a newer version under a sequence never lower than the last.
TEST(PublishLauncherTest, ANewerVersionRaisesTheSequenceAndNoOtherReplacesTheFeed) {
  LauncherStudio studio;
  // Far above the clock, so that the next sequence is the one after it.
  publish_first(studio, "0.2.0", {"--sequence", "9000000000000"});
  // Changes the app's content, so the second archive differs from the first in more than its name.
  write_program(studio.app / "launcher-cli", "#!/bin/sh\necho 'Tavon launcher 0.3.0-beta.1'\n");
  publish_first(studio, "0.3.0-beta.1");
  EXPECT_EQ(studio.feed()["sequence"], 9000000000001u);
  EXPECT_EQ(studio.feed()["version"], "0.3.0-beta.1");
  EXPECT_TRUE(fs::exists(studio.out_dir / "launcher/Tavon_0.2.0_other.zip"))
      << "the archive an older feed named stays for launchers that fetched it";

  struct Case {
    std::string version;
    std::vector<std::string> options;
    std::string message;
  };
  // Build metadata does not count in the comparison, so 0.3.0-beta.1+rebuilt equals the published
  // version; alpha sorts before beta, and 0.2.5 is below any 0.3.0 pre-release. The cases with
  // 0.4.0 have a version that is high enough, so it is the option beside it that gets them
  // refused.
  const Case cases[] = {
      {"0.3.0-beta.1", {}, "launcher 0.3.0-beta.1 is not above 0.3.0-beta.1, the version of "},
      {"0.3.0-beta.1+rebuilt", {}, "is not above 0.3.0-beta.1"},
      {"0.3.0-alpha", {}, "launcher 0.3.0-alpha is not above 0.3.0-beta.1"},
      {"0.2.5", {}, "launcher 0.2.5 is not above 0.3.0-beta.1"},
      {"0.3",
       {},
       "--version must be a version MAJOR.MINOR.PATCH[-PRE][+BUILD] (such as 0.2.0), not "
       "\"0.3\""},
      {"v0.4.0", {}, "not \"v0.4.0\""},
      {"0.4.0",
       {"--sequence", "9000000000001"},
       "--sequence 9000000000001 is not above 9000000000001, the sequence of "},
      {"0.4.0", {"--platform", "mac"}, " is the feed of Tavon for other, not Tavon for mac"},
      {"0.4.0", {"--platform", "Mac OS"}, "--platform must be a platform key"},
      {"0.4.0", {"--minimum-system-version", "12."}, "--minimum-system-version must be numbers"},
  };
  // Taken once for the whole loop. Since no refusal may change the folder, the cases can share one
  // studio and are all compared with the same state.
  auto before = snapshot(studio.out_dir);
  for (const auto& c : cases) {
    auto run = studio.publish(c.version, c.options);
    EXPECT_EQ(run.exit_code, 2) << c.version;
    // The expected texts are fragments, because some messages go on with a path in the temporary
    // folder.
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.version << ": " << run.err;
    EXPECT_EQ(snapshot(studio.out_dir), before) << c.version;
  }
}

// An archive left under the name a version would take (an upload cut short, a feed put
// back by hand) may already sit in a cache: its name never gets other bytes.
TEST(PublishLauncherTest, NeverWritesOtherBytesUnderANameAlreadyThere) {
  LauncherStudio studio;
  publish_first(studio, "0.2.0");
  auto stale = studio.out_dir / "launcher/Tavon_0.3.0_other.zip";
  // Occupies the very name that 0.3.0 for "other" would get, with content that is no archive.
  test::write_text(stale, "an older upload");
  publish_first(studio, "0.3.0");
  auto sha256 = studio.feed()["sha256"].get<std::string>();
  // When the name is taken, the first 16 hex digits of the archive's SHA-256 are added before the
  // extension, and the feed's download URL follows the new name.
  EXPECT_EQ(studio.archive(),
            studio.out_dir / ("launcher/Tavon_0.3.0_other-" + sha256.substr(0, 16) + ".zip"));
  EXPECT_EQ(test::sha256_hex(test::read_text(studio.archive())), sha256);
  // The file that was there first keeps its content.
  EXPECT_EQ(test::read_text(stale), "an older upload");
}

// A studio's one release folder holds the game's release and the launcher's feed, whichever
// came first.
TEST(PublishLauncherTest, SharesTheReleaseFolderWithTheGame) {
  LauncherStudio studio;
  publish_first(studio, "0.2.0");
  auto build = studio.dir.path() / "game";
  write_program(build / "Game.app/Contents/MacOS/Game", "#!/bin/sh\n");
  // Without the word launcher after the program's name, the tool publishes a game release.
  auto game = test::run_tool({TAVON_PUBLISH,
                              "--project",
                              "Game",
                              "--channel",
                              "live",
                              "--version",
                              "1.0.0",
                              "--build-id",
                              "b1",
                              "--executable",
                              "Game.app",
                              "--server-name",
                              "Dev",
                              "--server-host",
                              "127.0.0.1",
                              "--server-port",
                              "7777",
                              "--base-url",
                              "http://127.0.0.1:1",
                              build.string(),
                              studio.out_dir.string()});
  ASSERT_EQ(game.exit_code, 0) << game.err;
  // The launcher has now been published into a new folder and into one that also holds a game, and
  // the game into one that held only a launcher feed, so each has come both first and second.
  publish_first(studio, "0.3.0");
  EXPECT_TRUE(fs::exists(studio.out_dir / "manifest/morvek-dev.json"));
  EXPECT_EQ(studio.feed()["version"], "0.3.0");
}

TEST(PublishLauncherTest, RefusesWhatIsNoLauncherAppAndWritesNothing) {
  struct Case {
    std::string what;
    // Runs on a complete studio and may change either the files or the paths and the sign flag
    // that publish() reads.
    std::function<void(LauncherStudio&)> prepare;
    std::string message;
  };
  // The link share/out climbs from share past the app folder itself, so it points outside. The
  // file Launcher differs from the existing launcher only in case, and a Mac's usual file system
  // treats the two names as one.
  const Case cases[] = {
      {"a file", [](LauncherStudio& s) { s.app = s.app / "launcher-cli"; },
       "launcher-cli is not a folder: give the .app bundle, or the folder holding the "
       "launcher's programs"},
      {"a missing folder", [](LauncherStudio& s) { s.app = s.app / "absent"; }, "is not a folder"},
      {"a folder without launcher-cli",
       [](LauncherStudio& s) { fs::remove(s.app / "launcher-cli"); },
       "holds no launcher-cli: give the .app bundle, or the folder holding the launcher's "
       "programs"},
      {"a launcher-cli that is a folder",
       [](LauncherStudio& s) {
         // The name has to be free before a folder can take it. A folder called launcher-cli gets
         // the same refusal as none at all.
         fs::remove(s.app / "launcher-cli");
         fs::create_directory(s.app / "launcher-cli");
       },
       "holds no launcher-cli"},
      {"a launcher-cli without its exec bit",
       [](LauncherStudio& s) { fs::permissions(s.app / "launcher-cli", fs::perms(0644)); },
       "launcher-cli has no exec bit: the launcher runs the new launcher-cli before it takes an "
       "update"},
      {"a bundle without Info.plist",
       [](LauncherStudio& s) {
         fs::remove(s.bundle / "Contents/Info.plist");
         s.app = s.bundle;
       },
       "Tavon.app holds no Contents/Info.plist: it is not a macOS bundle"},
      {"a link out of the app",
       [](LauncherStudio& s) { fs::create_symlink("../../secrets", s.app / "share/out"); },
       "symbolic link share/out -> ../../secrets points outside the build folder"},
      {"names one file on a Mac",
       [](LauncherStudio& s) { test::write_text(s.app / "Launcher", "x"); },
       "would be the same file on a Mac's disk"},
      {"OUT_DIR inside APP", [](LauncherStudio& s) { s.out_dir = s.app / "release"; },
       "lies inside APP "},
      {"a folder that is no release",
       [](LauncherStudio& s) { test::write_text(s.out_dir / "index.html", "<p>site</p>"); },
       "is not empty and holds no release (no manifest/*.json, no launcher/feed.json)"},
      {"no key", [](LauncherStudio& s) { s.sign = false; },
       "missing --sign-key (or --sign-key-env): a launcher takes no unsigned feed"},
  };
  for (const auto& c : cases) {
    LauncherStudio studio;
    c.prepare(studio);
    // Must come after prepare, which may add a file to the release folder or choose another
    // folder.
    auto before = snapshot(studio.out_dir);
    bool existed = fs::exists(studio.out_dir);
    auto run = studio.publish("0.2.0");
    EXPECT_EQ(run.exit_code, 2) << c.what << ": " << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.what << ": " << run.err;
    EXPECT_EQ(snapshot(studio.out_dir), before) << c.what;
    // The snapshots alone would not notice an empty release folder left behind by a refused run.
    EXPECT_EQ(fs::exists(studio.out_dir), existed) << c.what;
  }
}

TEST(PublishLauncherTest, VerifyChecksTheFeedAndTheArchiveBesideIt) {
  struct Case {
    std::string what;
    std::function<void(const LauncherStudio&)> tamper;
    int exit_code;
    std::string says;
  };
  // Changes the feed's JSON and writes it back without signing it again, so the old signature
  // stays beside new content.
  auto rewrite_feed = [](const LauncherStudio& s, const std::function<void(Json&)>& change) {
    auto feed = s.feed();
    change(feed);
    test::write_text(s.feed_file, feed.dump(2));
  };
  const Case cases[] = {
      {"nothing", [](const LauncherStudio&) {}, 0, "archive   ok, "},
      {"an archive with a byte more",
       [](const LauncherStudio& s) {
         // One byte more changes both the size and the hash; the output names the size.
         test::write_text(s.archive(), test::read_text(s.archive()) + "x");
       },
       1, " bytes, the feed says "},
      {"an archive with a byte changed",
       [](const LauncherStudio& s) {
         auto bytes = test::read_text(s.archive());
         // Flipping one bit keeps the length, so only the SHA-256 can reveal the change.
         bytes[bytes.size() / 2] ^= 1;
         test::write_text(s.archive(), bytes);
       },
       1, "has the SHA-256 "},
      {"a feed naming another size",
       [&](const LauncherStudio& s) {
         // The signature covers the content, so the altered size is refused as a bad signature and
         // not reported as a mismatch with the archive.
         rewrite_feed(s, [](Json& feed) { feed["sizeBytes"] = feed["sizeBytes"].get<int>() + 1; });
       },
       1, "verdict   refused: integrity: the feed's signature does not match its content"},
      {"a feed naming an older version",
       [&](const LauncherStudio& s) {
         rewrite_feed(s, [](Json& feed) { feed["version"] = "0.1.0"; });
       },
       1, "verdict   refused: integrity: the feed's signature does not match its content"},
      {"an unsigned feed",
       [&](const LauncherStudio& s) {
         // A feed with no signatures gets a text of its own, different from one whose signature
         // does not match.
         rewrite_feed(s, [](Json& feed) { feed.erase("signatures"); });
       },
       1, "verdict   refused: integrity: the feed is not signed"},
      {"an archive not beside the feed", [](const LauncherStudio& s) { fs::remove(s.archive()); },
       0, "archive   not in this release folder, not checked (http://127.0.0.1:1/launcher/"},
  };
  for (const auto& c : cases) {
    LauncherStudio studio;
    publish_first(studio, "0.2.0");
    c.tamper(studio);
    auto run = studio.verify();
    // The exit code is 1 for a refused feed and also for an archive that contradicts an accepted
    // one. An archive that is not there leaves it at 0: the output says it was not checked.
    EXPECT_EQ(run.exit_code, c.exit_code) << c.what << ": " << run.out << run.err;
    EXPECT_NE(run.out.find(c.says), std::string::npos) << c.what << ": " << run.out;
    if (c.exit_code == 0) {
      EXPECT_TRUE(
          run.out.starts_with("verdict   accepted\nlauncher  Tavon 0.2.0 for other (any "
                              "system)\nsigned by "))
          << run.out;
    }
  }

  // A launcher that accepted a later feed refuses this one.
  LauncherStudio studio;
  // A sequence given by option is used as it is, here 40, which lets the next call ask about a
  // launcher that has already accepted 41.
  publish_first(studio, "0.2.0", {"--sequence", "40"});
  auto later = studio.verify({"--accepted", "41"});
  EXPECT_EQ(later.exit_code, 1);
  EXPECT_NE(later.out.find("refused: integrity: the feed's sequence 40 is lower than 41"),
            std::string::npos)
      << later.out;
}

}  // namespace
}  // namespace tavon
