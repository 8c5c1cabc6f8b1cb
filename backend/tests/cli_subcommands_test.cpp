/*
 * Runs the launcher-cli program as a child process and compares its exit code, standard output and
 * standard error with the text expected of each subcommand. Most tests share a fixture that
 * publishes a demo release on a local server and gives the launcher an empty HOME, so what one run
 * leaves for the next lies in files under that HOME. An install, real or recorded, therefore has
 * to come before a test that expects Play, a started game or an opened install folder. The last
 * tests do without the demo: they cover the version text, the header sent with requests, and the
 * answers to wrong command lines.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "build_config.hpp"
#include "cli/progress_bar.hpp"
#include "install/signature.hpp"
#include "release_keys.hpp"
#include "signing.hpp"
#include "support/games.hpp"
#include "support/http_fixture.hpp"
#include "support/release_kit.hpp"

namespace tavon {
namespace {

// The output without the launcher's own update's lines (a build with a feed prints them;
// they depend on that feed's server, and its tests are elsewhere).
std::string without_own_update(const std::string& text) {
  // Each line is copied together with its line feed, so the kept lines join up unchanged:
  // "a\nUpdate     x\nb" becomes "a\nb".
  std::string kept;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    auto line = text.substr(start, end == std::string::npos ? end : end - start + 1);
    // The padding is part of the prefix, so a line that merely begins with the word "Feed" or
    // "Update" is kept.
    if (!line.starts_with("Feed       ") && !line.starts_with("Update     ")) kept += line;
    // The last line may lack a line feed. Without this break, npos + 1 would wrap to 0 and the
    // loop would start over at the first line.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return kept;
}

// status --json without its "selfUpdate" member, for the same reason.
Json without_own_update(Json status) {
  // Erasing a key that is absent changes nothing, so the comparison also works for a build that
  // prints no such member. The argument is a copy; the caller's value keeps the member.
  status.erase("selfUpdate");
  return status;
}

namespace fs = std::filesystem;

// Makes the folder and hands its path back, so that a member initializer can create it in the same
// expression: server_ is constructed before SetUp runs.
fs::path folder(const fs::path& path) {
  fs::create_directories(path);
  return path;
}

// The Demo published as version 1.0.0, build "b100", on tavon-devserver, and a fresh HOME
// for launcher-cli.
class PublishedDemo : public testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so the tests can count on a
  // listening server and a published release. TearDown still runs after such a failure.
  void SetUp() override {
    ASSERT_NE(server_.port(), 0);
    auto published = test::publish_demo(server_);
    ASSERT_EQ(published.exit_code, 0) << published.err;
  }

  void TearDown() override {
    // Started games outlive launcher-cli; end them.
    auto log = test::read_text(versions() / "1.0.0/demo.log");
    // The number begins 12 characters after the match, the length of "started pid ", and stoi
    // stops at the first character that is not a digit. Advancing by one lets the search go on to
    // the next start, so each logged game gets its signal.
    for (std::size_t at = 0; (at = log.find("started pid ", at)) != std::string::npos; ++at) {
      ::kill(std::stoi(log.substr(at + 12)), SIGTERM);
    }
  }

  // The server's root folder: a file written to manifest/x.json in here is served as
  // /manifest/x.json, which is how tests add manifests of their own.
  fs::path release() const { return dir_.path() / "release"; }
  // Where the launcher puts installs under HOME, with one folder for each version, such as
  // versions/1.0.0.
  fs::path versions() const {
    return home_.path() / "Library/Application Support/com.tavon.launcher/versions";
  }
  std::string manifest_url() const { return server_.base_url() + "/manifest/morvek-dev.json"; }
  // Read from the disk at each call and not over HTTP, so a caller gets a fresh copy it may alter
  // before writing it elsewhere.
  Json manifest() const {
    return Json::parse(test::read_text(release() / "manifest/morvek-dev.json"));
  }

  // launcher-cli ARGS..., its HOME the test's, its password input `input`.
  test::ToolRun cli(std::vector<std::string> args, const std::string& input = "",
                    std::vector<std::string> environment = {}) {
    // The program and the sign-in address go in front of the subcommand. With empty `args` no
    // subcommand is given, and the launcher then reads JSON calls from `input`, one a line;
    // several tests use this to ask it directly.
    args.insert(args.begin(), {TAVON_LAUNCHER_CLI, "--auth-base", server_.base_url()});
    environment.push_back("HOME=" + home_.path().string());
    return test::run_tool(args, input, environment);
  }

  // ASSERT_EQ returns from this helper only, so after a failed install the calling test still runs
  // on and reports its own mismatches too.
  void install() {
    auto run = cli({"install", manifest_url()});
    ASSERT_EQ(run.exit_code, 0) << run.err;
  }

  // Records an install of `version` and `build` in a folder that exists.
  void record_install(const std::string& version, const std::string& build) {
    // Starts from a complete state and overwrites the two fields under test. The state goes
    // through the launcher's own write_install_state call, so it is stored where and how later
    // runs read it, and nothing is downloaded.
    auto state = encode_install_state(test::installed(home_.path(), "Demo.app"));
    state["installedVersion"] = version;
    state["installedBuildId"] = build;
    auto call = Json{{"id", 1}, {"cmd", "write_install_state"}, {"args", {{"state", state}}}};
    auto run = cli({}, call.dump() + "\n");
    // A refused call shows in its reply and not in the exit code, so the reply is what gets
    // checked.
    ASSERT_NE(run.out.find("\"ok\":true"), std::string::npos) << run.out;
  }

  // The Demo's log lines after their timestamps, once it has logged `launches` starts.
  std::vector<std::string> demo_log(std::ptrdiff_t launches) {
    // A started game writes its log on its own time, so the file is read up to 200 times, 25 ms
    // apart, for about five seconds in all. On a timeout the result is empty, which the callers'
    // size checks turn into a failure.
    for (int tries = 0; tries < 200; ++tries) {
      std::vector<std::string> lines;
      std::istringstream in(test::read_text(versions() / "1.0.0/demo.log"));
      // Drops everything up to the first space. A line without a space stays whole, because npos +
      // 1 wraps to 0.
      for (std::string line; std::getline(in, line);)
        lines.push_back(line.substr(line.find(' ') + 1));
      // One "cwd " line stands for one start. More starts than asked for are accepted as well, so
      // a caller that needs an exact number has to check the size of the result.
      if (std::ranges::count_if(lines, [](auto& l) { return l.starts_with("cwd "); }) >= launches) {
        return lines;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return {};
  }

  // The order of these members matters: server_ is built from dir_.path(), so dir_ comes first,
  // and destruction in reverse order ends the server before its folder goes.
  test::TempDir dir_;
  test::TempDir home_;
  test::DevServer server_{folder(dir_.path() / "release")};
};

TEST_F(PublishedDemo, CheckSaysWhatThePageWouldOffer) {
  auto first = cli({"check", manifest_url()});
  EXPECT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.out, "Manifest   " + manifest_url() +
                           "\n"
                           "Latest     1.0.0 (build b100)\n"
                           "Installed  nothing\n"
                           "Offer      Install\n");

  // The recorded build b090 differs from the published b100, which makes the offer an update; the
  // version numbers only supply its text.
  record_install("0.9.0", "b090");
  EXPECT_TRUE(cli({"check", manifest_url()}).out.ends_with("Offer      Update 0.9.0 → 1.0.0\n"));
  record_install("0.9.0", "b100");  // only build ids decide
  EXPECT_TRUE(cli({"check", manifest_url()}).out.ends_with("Offer      Play\n"));
  // Build b100 is still recorded as installed here, so this also shows that a platform without a
  // build takes precedence over Play.
  auto other = cli({"check", manifest_url(), "--platform", "other"});
  EXPECT_TRUE(other.out.ends_with("Offer      Unsupported (no build for other)\n")) << other.out;

  // For check, a manifest that cannot be fetched is a failure with exit code 1. For status, the
  // same address still gives exit code 0.
  auto missing = cli({"check", server_.base_url() + "/manifest/nothing.json"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "manifest HTTP 404 (" + server_.base_url() + "/manifest/nothing.json)\n");
}

TEST_F(PublishedDemo, InstallWritesOneLinePerPhaseWhenNotOnATerminal) {
  auto run = cli({"install", manifest_url()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // The archive's size is taken from the manifest and formatted by the launcher's own function, so
  // the expected text follows whatever size the published archive has.
  auto size = cli::human_size(manifest()["client"]["mac"]["sizeBytes"].get<double>());
  auto folder = versions() / "1.0.0";
  // The whole output is compared, so a redrawn progress line or a second line for a phase would
  // fail the test.
  EXPECT_EQ(run.out, "DOWNLOADING " + size +
                         "\n"
                         "VERIFYING   sha256 검증\n"
                         "EXTRACTING  압축 해제 중\n"
                         "READY       설치 완료\n"
                         "Installed 1.0.0 (build b100) in " +
                         folder.string() + "\n");
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(fs::exists(folder / "Demo.app"));
}

TEST_F(PublishedDemo, AFailedInstallSaysWhyOnStandardErrorAndExitsOne) {
  auto archive = manifest()["client"]["mac"]["downloadUrl"].get<std::string>();
  // Cuts the server's address and the slash after it off the download URL, which leaves the path
  // within release(). Only the archive is removed; the manifest is still served, so the install
  // gets as far as downloading.
  fs::remove(release() / archive.substr(server_.base_url().size() + 1));
  struct Case {
    std::string url;
    std::string out;
    std::string err;
  };
  // The two cases fail at different steps: the first has read the manifest and stops at the
  // archive, the second does not even get the manifest and so names that URL in its error.
  const Case cases[] = {
      {manifest_url(), "DOWNLOADING ",
       "http: HTTP status client error (404 Not Found) for url (" + archive + ")\n"},
      // Nothing listens on port 1: a stopped server.
      {"http://127.0.0.1:1/manifest/morvek-dev.json", "",
       "http: error sending request for url (http://127.0.0.1:1/manifest/morvek-dev.json)\n"},
  };
  for (const auto& c : cases) {
    auto run = cli({"install", c.url});
    EXPECT_EQ(run.exit_code, 1) << c.url;
    EXPECT_TRUE(run.out.starts_with(c.out)) << run.out;
    EXPECT_EQ(run.out.find("Installed"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, c.err);
  }
  // The first 19 characters are exactly "Installed  nothing\n". A failed download must not leave a
  // recorded install behind.
  EXPECT_EQ(cli({"status", manifest_url()}).out.substr(0, 19), "Installed  nothing\n");
}

TEST_F(PublishedDemo, StatusShowsTheInstallAndItsJsonIsTheCommandsAnswers) {
  EXPECT_EQ(without_own_update(cli({"status", manifest_url()}).out),
            "Installed  nothing\n"
            "Manifest   " +
                manifest_url() +
                "\n"
                "Offer      Install\n"
                "Signed in  no one (a sign-in lasts one run: play --login USER)\n");
  // The launcher is asked for its verdict through a JSON call, and that answer becomes the
  // expected value below. Only `accepted` is spelled out, so the test does not depend on what else
  // a build with or without release keys puts in the verdict.
  auto verdict =
      cli({}, R"({"id":1,"cmd":"verify_manifest","args":{"manifest":)" + manifest().dump() + "}}\n")
          .out;
  auto accepted = Json::parse(verdict)["value"];
  EXPECT_EQ(accepted["accepted"], true) << verdict;
  // Each key is the name of a command and holds that command's value. Both null values are real
  // answers: nothing is installed, and a new run is not signed in.
  EXPECT_EQ(without_own_update(Json::parse(cli({"status", "--json", manifest_url()}).out)),
            (Json{{"read_install_state", nullptr},
                  {"auth_status", nullptr},
                  {"verify_manifest", accepted}}));

  install();
  // The install time differs from run to run, so the recorded state is read back and its
  // `installedAt` goes into the expected text.
  auto state = Json::parse(cli({}, R"({"id":1,"cmd":"read_install_state"})"
                                   "\n")
                               .out)["value"];
  auto status = cli({"status", manifest_url()});
  EXPECT_EQ(status.exit_code, 0);
  EXPECT_EQ(without_own_update(status.out),
            "Version    1.0.0\n"
            "Build      b100\n"
            "Channel    dev\n"
            "Folder     " +
                (versions() / "1.0.0").string() +
                "\n"
                "Installed  " +
                state["installedAt"].get<std::string>() +
                "\n"
                "Manifest   " +
                manifest_url() +
                "\n"
                "Offer      Play\n"
                "Signed in  no one (a sign-in lasts one run: play --login USER)\n");
  EXPECT_EQ(
      without_own_update(Json::parse(cli({"status", "--json", manifest_url()}).out)),
      (Json{
          {"read_install_state", state}, {"auth_status", nullptr}, {"verify_manifest", accepted}}));

  // A manifest that cannot be fetched: what is installed still shows, and the window's
  // Retry, as a report rather than a failure.
  auto unreachable = server_.base_url() + "/manifest/nothing.json";
  auto without = cli({"status", unreachable});
  EXPECT_EQ(without.exit_code, 0) << without.err;
  EXPECT_TRUE(without_own_update(without.out)
                  .ends_with("Manifest   " + unreachable +
                             "\n"
                             "Offer      Retry (the manifest cannot be fetched: manifest "
                             "HTTP 404 (" +
                             unreachable +
                             "))\n"
                             "Signed in  no one (a sign-in lasts one run: play --login "
                             "USER)\n"))
      << without.out;
  // With no manifest fetched there is no verdict, which the JSON form shows as null. That differs
  // from a refused manifest, whose verdict is an object with `accepted` false.
  EXPECT_EQ(Json::parse(cli({"status", "--json", unreachable}).out)["verify_manifest"], nullptr);
}

// A launcher with release keys: a refused manifest offers nothing to install, and Play of
// the build there is, with the refusal said, in check and status alike. A launcher without
// keys takes the same manifest as it always has.
TEST_F(PublishedDemo, CheckAndStatusSayWhyTheManifestIsRefusedAndStillOfferPlay) {
  // Removing the signatures gives both the unsigned manifest and the base that is signed again
  // below with a date in the past.
  auto unsigned_manifest = manifest();
  unsigned_manifest.erase("signatures");
  test::write_text(release() / "manifest/unsigned.json", unsigned_manifest.dump());
  auto unsigned_url = server_.base_url() + "/manifest/unsigned.json";
  // The lines that come before the verdict. They are the same for accepted and refused manifests,
  // so a refused one still shows its version and build.
  auto check_lines = [&](const std::string& url, const std::string& installed) {
    return "Manifest   " + url + "\nLatest     1.0.0 (build b100)\nInstalled  " + installed + "\n";
  };
#ifdef TAVON_TEST_SIGNING_KEY
  auto key = release::SigningKey::load(TAVON_TEST_SIGNING_KEY).value();
  // The date has long passed while the signature is made with the test key, so the expiry is the
  // reason left for refusing this manifest.
  auto expires = parse_rfc3339("2020-01-01T00:00:00Z").value();
  test::write_text(release() / "manifest/expired.json",
                   release::sign_manifest(unsigned_manifest, key, expires, 9).value().dump());
  auto expired_url = server_.base_url() + "/manifest/expired.json";

  auto nothing = cli({"check", unsigned_url});
  EXPECT_EQ(nothing.exit_code, 0) << nothing.err;
  EXPECT_EQ(nothing.out, check_lines(unsigned_url, "nothing") +
                             "Refused    integrity: the manifest is not signed\n"
                             "Offer      Retry (nothing to install: the manifest is refused)\n");

  // Installs from the regular manifest, which is accepted. The refused manifest then meets an
  // existing install, and the offer changes from Retry to Play.
  install();
  const std::string refused_play =
      "Refused    integrity: the manifest expired at 2020-01-01T00:00:00Z\n"
      "Offer      Play (no update: the manifest is refused)\n";
  EXPECT_EQ(cli({"check", expired_url}).out,
            check_lines(expired_url, "1.0.0 (build b100)") + refused_play);
  auto status = cli({"status", expired_url});
  EXPECT_EQ(status.exit_code, 0) << status.err;
  // The search text runs from the manifest line to "Signed in", so it also proves that nothing
  // stands between those lines. The install time printed earlier stays out of the comparison.
  EXPECT_NE(status.out.find("Manifest   " + expired_url + "\n" + refused_play + "Signed in  "),
            std::string::npos)
      << status.out;
  // A refusal carries its reason, and `sequence` and `expiresAt` are null even though the manifest
  // was signed with an expiry date.
  EXPECT_EQ(Json::parse(cli({"status", "--json", expired_url}).out)["verify_manifest"],
            (Json{{"accepted", false},
                  {"refusal", "integrity: the manifest expired at 2020-01-01T00:00:00Z"},
                  {"sequence", nullptr},
                  {"expiresAt", nullptr}}));
#else
  EXPECT_EQ(cli({"check", unsigned_url}).out,
            check_lines(unsigned_url, "nothing") + "Offer      Install\n");
#endif
}

TEST_F(PublishedDemo, PlayStartsTheGameAsAGuestOrSignedIn) {
  // play takes no manifest address: it starts what the state under HOME records, so without an
  // install it fails before any game runs.
  auto not_installed = cli({"play"});
  EXPECT_EQ(not_installed.exit_code, 1);
  EXPECT_EQ(not_installed.err, "launch: not installed\n");

  install();
  auto guest = cli({"play"});
  EXPECT_EQ(guest.exit_code, 0) << guest.err;
  EXPECT_EQ(guest.out, "The game started as a guest and was still running 1.5 s later.\n");
  auto log = demo_log(1);
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[1], "ticket guest");

  // The password arrives on standard input, as the line that follows the command; the arguments
  // carry only the user name.
  auto signed_in = cli({"play", "--login", "demo"}, "tavon-demo\n");
  EXPECT_EQ(signed_in.exit_code, 0) << signed_in.err;
  EXPECT_EQ(signed_in.out, "The game started for demo and was still running 1.5 s later.\n");
  log = demo_log(2);
  ASSERT_EQ(log.size(), 8u);
  EXPECT_EQ(log[5], "ticket server");

  auto refused = cli({"play", "--login", "demo"}, "wrong\n");
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("invalid_credentials"), std::string::npos) << refused.err;
  // Two starts are already logged, so demo_log(2) does not have to wait for more. The size must
  // still be 8, since another start would add four lines.
  EXPECT_EQ(demo_log(2).size(), 8u) << "no game is started after a refused sign-in";
}

TEST_F(PublishedDemo, LoginReadsThePasswordFromInputAndSaysHowLongTheSessionLasts) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    int exit_code;
    std::string out;
  };
  // Exit code 1 means that the sign-in was refused or no password came; 2 means a wrong command
  // line, here a blank name, no name, or an extra argument. The second case shows that spaces
  // around the name and the carriage return of a "\r\n" line end are dropped. `out` is compared as
  // a prefix, so a case may give only the first line.
  const Case cases[] = {
      {{"login", "demo"},
       "tavon-demo\n",
       0,
       "Signed in as demo.\n"
       "The session ends with this run; to play signed in: launcher-cli play --login demo\n"},
      {{"login", "  demo "}, "tavon-demo\r\n", 0, "Signed in as demo.\n"},
      {{"login", "demo"}, "wrong\n", 1, ""},
      {{"login", "demo"}, "", 1, ""},
      {{"login", "   "}, "tavon-demo\n", 2, ""},
      {{"login", "demo", "tavon-demo"}, "", 2, ""},  // never a password in the arguments
      {{"login"}, "", 2, ""},
  };
  for (const auto& c : cases) {
    auto run = cli(c.args, c.input);
    // Names the case in each failure reported up to the end of this pass, since all cases share
    // the same checks.
    SCOPED_TRACE(c.args.back() + " / " + c.input);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    EXPECT_TRUE(run.out.starts_with(c.out)) << run.out;
    if (c.exit_code != 0) {
      EXPECT_NE(run.err, "");
    }
  }
  // An input that ends before any line is reported in its own words, apart from a wrong password.
  EXPECT_EQ(cli({"login", "demo"}, "").err, "launcher-cli: no password given\n");
}

TEST_F(PublishedDemo, OpenHandsTheFolderToTheSystemOpener) {
  // xdg-open stands in for the desktop: it writes down what it was asked to open.
  auto bin = dir_.path() / "bin";
  auto opened = dir_.path() / "opened";
  // The script appends, so the file keeps the requests in order and would also show one too many.
  test::write_script(bin / "xdg-open", "printf '%s\\n' \"$1\" >> '" + opened.string() + "'\n");
  // The script's folder comes first in PATH, so it is found before an installed xdg-open, while
  // the rest of PATH stays available to the script.
  std::vector<std::string> path{"PATH=" + bin.string() + ":" + std::getenv("PATH")};
  fs::create_directories(home_.path() / "Library/Logs/Tavon");

  auto logs = cli({"open", "logs"}, "", path);
  EXPECT_EQ(logs.exit_code, 0) << logs.err;
  EXPECT_EQ(logs.out, "Opened the log folder.\n");
  auto none = cli({"open", "install-folder"}, "", path);
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_EQ(none.err, "launch: not installed\n");
  install();
  EXPECT_EQ(cli({"open", "install-folder"}, "", path).exit_code, 0);
  // An unknown folder name is a misuse with exit code 2, unlike the known but missing install
  // folder above, which gives 1.
  EXPECT_EQ(cli({"open", "downloads"}, "", path).exit_code, 2);

  for (int tries = 0; tries < 200 && test::read_text(opened).size() < 2; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Four runs, two lines: neither the missing install folder nor the unknown name may reach the
  // opener.
  EXPECT_EQ(test::read_text(opened), (home_.path() / "Library/Logs/Tavon").string() + "\n" +
                                         (versions() / "1.0.0").string() + "\n");
}

TEST(LauncherCliVersionTest, NamesTheBuildItsAddressesAndTheKeysBuiltIn) {
  std::string keys;
  for (const auto& pem : build::release_key_pems()) {
    // The first key's line carries the label, and later keys are indented by the label's 11
    // characters so that the ids line up. The list is made from the keys in this build, so the
    // test holds for none, one or several.
    keys += (keys.empty() ? "Keys       " : "           ") + parse_release_key(pem)->id + "\n";
  }
  if (keys.empty()) keys = "Keys       none built in: no manifest signature is checked\n";

  struct Case {
    std::vector<std::string> args;
    std::string platform, auth_base;
  };
  const Case cases[] = {
      {{"--version"}, build::kPlatformKey, build::kAuthBaseUrl},
      // What this run would use, options included.
      {{"--platform", "win64", "--auth-base", "https://auth.example", "--version"},
       "win64",
       "https://auth.example"},
  };
  // Taken by value because the table is const and the program's path has to be put in front of the
  // arguments.
  for (auto c : cases) {
    c.args.insert(c.args.begin(), TAVON_LAUNCHER_CLI);
    auto run = test::run_tool(c.args);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(without_own_update(run.out),
              std::string("Tavon launcher ") + build::kVersion + "\n" + "Platform   " + c.platform +
                  "\n" + "Manifest   " + build::kManifestUrl + "\n" + "Sign-in    " + c.auth_base +
                  "\n" + "Sends      User-Agent: Tavon/" + build::kVersion + " (" + c.platform +
                  ")\n" + keys);
  }
}

// The release and the sign-in routes on one server that records every request's headers.
TEST(LauncherCliRequestsTest, EveryRequestSaysWhichLauncherSentIt) {
  test::TempDir dir;
  test::FixtureServer server;
  // A game that ends at once, laid out as the application folder the publishing tool is told to
  // look for.
  test::write_script(dir.path() / "build/Game.app/Contents/MacOS/Game", "exit 0\n");
  // The base URL is that of the recording server, so the download address written into the
  // manifest leads back to it and the archive request gets recorded too.
  std::vector<std::string> publish{TAVON_PUBLISH, "--project",     "Agent",       "--channel",
                                   "dev",         "--version",     "1.0.0",       "--build-id",
                                   "b1",          "--executable",  "Game.app",    "--server-name",
                                   "Local",       "--server-host", "127.0.0.1",   "--server-port",
                                   "7777",        "--base-url",    server.url("")};
#ifdef TAVON_TEST_SIGNING_KEY
  // A build with release keys refuses an unsigned manifest, and the install below would then fail.
  publish.insert(publish.end(), {"--sign-key", TAVON_TEST_SIGNING_KEY});
#endif
  // The input and output folders are positional and come last, after the optional signing key.
  publish.insert(publish.end(),
                 {(dir.path() / "build").string(), (dir.path() / "release").string()});
  auto published = test::run_tool(publish);
  ASSERT_EQ(published.exit_code, 0) << published.err;
  // Registers each published file under its path relative to the release folder, such as
  // /manifest/morvek-dev.json. generic_string gives forward slashes, as a URL needs.
  for (const auto& entry : fs::recursive_directory_iterator(dir.path() / "release")) {
    if (!entry.is_regular_file()) continue;
    auto path = "/" + fs::relative(entry.path(), dir.path() / "release").generic_string();
    server.reply(path, test::FixtureServer::Reply::ok(test::read_text(entry.path())));
  }
  // Fixed answers, whatever the password is: only the requests matter here.
  server.reply("/auth/login",
               test::FixtureServer::Reply::ok(R"({"session":"s","username":"kim"})"));
  server.reply("/auth/ticket", test::FixtureServer::Reply::ok(R"({"ticket":"t"})"));

  test::TempDir home;
  // Both runs share one HOME, so play finds what install recorded.
  auto cli = [&](std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), {TAVON_LAUNCHER_CLI, "--auth-base", server.url("")});
    return test::run_tool(args, input, {"HOME=" + home.path().string()});
  };
  auto install = cli({"install", server.url("/manifest/morvek-dev.json")});
  ASSERT_EQ(install.exit_code, 0) << install.err;
  auto play = cli({"play", "--login", "kim"}, "pw\n");
  // The game has ended by itself with exit code 0, and play must report success for that too.
  ASSERT_EQ(play.exit_code, 0) << play.err;

  std::vector<std::string> paths;
  for (const auto& request : server.requests()) {
    paths.push_back(request.path);
    EXPECT_EQ(request.header("User-Agent"),
              std::string("Tavon/") + build::kVersion + " (" + build::kPlatformKey + ")")
        << request.path;
  }
  // The exact list shows the order, with the sign-in before its ticket, and that nothing is asked
  // for twice: play does not fetch the manifest again.
  EXPECT_EQ(paths,
            (std::vector<std::string>{"/manifest/morvek-dev.json", "/builds/Agent_1.0.0_mac.zip",
                                      "/auth/login", "/auth/ticket"}));
}

TEST(LauncherCliUsageTest, HelpListsEveryCommandWithAnExampleAndMisuseExitsTwo) {
  auto help = test::run_tool({TAVON_LAUNCHER_CLI, "--help"});
  EXPECT_EQ(help.exit_code, 0);
  for (const char* example :
       {"launcher-cli status", "launcher-cli status --json", "launcher-cli check",
        "launcher-cli install", "launcher-cli play --login demo", "launcher-cli login demo",
        "launcher-cli open install-folder", "launcher-cli --version", R"({"id": 1, "cmd")"}) {
    EXPECT_NE(help.out.find(example), std::string::npos) << example;
  }
  // In turn: an unknown command, an unknown option, one argument too many, and two options that
  // lack their value.
  for (auto args : std::vector<std::vector<std::string>>{{"instal"},
                                                         {"status", "--yes"},
                                                         {"check", "a", "b"},
                                                         {"--platform"},
                                                         {"play", "--login"}}) {
    args.insert(args.begin(), TAVON_LAUNCHER_CLI);
    auto run = test::run_tool(args);
    // The program's path now sits at index 0, so args[1] is the first argument of the case.
    EXPECT_EQ(run.exit_code, 2) << args[1];
    EXPECT_TRUE(run.err.starts_with("launcher-cli: ")) << run.err;
    // Misuse is reported on standard error alone, so a script that reads the output does not take
    // the message for a result.
    EXPECT_EQ(run.out, "");
  }
}

}  // namespace
}  // namespace tavon
