// Installs on players' machines, tried black-box through launcher-cli: a small disk, a
// second launcher, read-only folders, a running game, a killed launcher, odd state files.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include "install/job.hpp"
#include "install/state_file.hpp"
#include "support/archives.hpp"
#include "support/fixtures.hpp"
#include "support/games.hpp"
#include "support/http_fixture.hpp"
#include "support/release_kit.hpp"

// These runs need Linux: the ditto stand-in, /proc, setpriv and mount namespaces.
#ifdef TAVON_DITTO
namespace tavon::test {
namespace {

namespace fs = std::filesystem;
using Reply = FixtureServer::Reply;
using Framing = FixtureServer::Framing;

// This is the same id that kAsNobody spells out for setpriv. chown_tree gives the home to it so
// that a run as nobody can write there, so the two must change together.
constexpr uid_t kNobody = 65534;

// A system tool's path, as the shell would find it on PATH.
std::string tool(const std::string& name) {
  std::string_view folders = std::getenv("PATH");
  // The walk cuts one folder off the front per round. With "/a:/b", end is 2 and three characters
  // go, which leaves "/b". There find gives npos, substr takes the whole rest and the break ends
  // the loop. The min keeps remove_prefix within the view, since removing more than its size is
  // undefined.
  for (std::size_t end; !folders.empty();
       folders.remove_prefix(std::min(end + 1, folders.size()))) {
    end = folders.find(':');
    auto candidate = std::string(folders.substr(0, end)) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (end == std::string_view::npos) break;
  }
  // A tool that no folder holds keeps its bare name. Nothing is reported here; the probes below
  // run the tool and look at the exit code.
  return name;
}

// launcher-cli as the user nobody, for what root's privileges would hide.
const std::vector<std::string> kAsNobody = {tool("setpriv"), "--reuid=65534", "--regid=65534",
                                            "--clear-groups"};

// A facility the test needs and the machine lacks: a failure under CI, else a skip.
#define REQUIRE_FACILITY(available, what)                                    \
  do {                                                                       \
    if (!(available)) {                                                      \
      const char* ci = std::getenv("CI");                                    \
      if (ci && std::string(ci) == "true") FAIL() << "cannot run: " << what; \
      GTEST_SKIP() << "cannot run: " << what;                                \
    }                                                                        \
  } while (false)

bool succeeds(const std::vector<std::string>& argv) {
  return run_tool(argv).exit_code == 0;
}

// Only root may switch to another user, so the user id is checked first and setpriv is not even
// tried without it. Running "true" behind the very wrapper the tests use also shows up a missing
// or refused setpriv.
bool unprivileged_runs_work() {
  auto argv = kAsNobody;
  argv.push_back("true");
  return ::geteuid() == 0 && succeeds(argv);
}

// A mount namespace of its own, where a small tmpfs can be mounted.
bool small_disks_work() {
  // The mount on /mnt lives in the namespace that unshare makes and goes away with the shell, so
  // the machine's own /mnt is untouched.
  return succeeds({tool("unshare"), "-m", "sh", "-c", "mount -t tmpfs -o size=1m tmpfs /mnt"});
}

// lchown changes a symbolic link itself and not what it points to, so nothing outside the tree
// changes owner. The one number serves as both user and group id, as in kAsNobody.
void chown_tree(const fs::path& root, uid_t user) {
  ::lchown(root.c_str(), user, user);
  // The iterator yields what is below root but not root itself, hence the separate call before it.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    ::lchown(entry.path().c_str(), user, user);
  }
}

// The error_code overload turns a missing folder into an empty range instead of an exception. So
// an empty result means "nothing there", whether or not the folder was ever made, and the tests
// compare against {} on that basis. Sorting is needed because directory order is unspecified.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    names.push_back(entry.path().filename());
  }
  std::ranges::sort(names);
  return names;
}

// Text without a newline comes back whole, because find then gives npos. Empty text stays empty,
// which the tests read as "no error printed".
std::string first_line(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

// The stat line reads "pid (name) state ...", and the name may itself hold brackets or blanks, so
// the last ')' is the one to search for. In "42 (a) b) S 1" the state S stands two characters
// after it. A zombie (Z) counts as dead: it runs no code and just waits to be reaped by its
// parent.
bool process_alive(int pid) {
  auto stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] != 'Z';
}

// Waits, up to a bound, for the process to be gone; tells whether it is.
bool wait_until_gone(int pid) {
  // 400 tries of 25 ms give about 10 seconds. The process is looked at once more after the loop,
  // so an end during the last sleep still counts.
  for (int tries = 0; tries < 400 && process_alive(pid); ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return !process_alive(pid);
}

// The file can exist before the script's echo has written to it, so a number is accepted only once
// its newline is there; otherwise a partial id could be read. stoi stops at the newline. After
// about 10 seconds without a complete line the result is 0, which is no process id.
int read_pid(const fs::path& file) {
  for (int tries = 0; tries < 400; ++tries) {
    auto text = read_text(file);
    if (text.ends_with('\n')) return std::stoi(text);
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return 0;
}

// This gives up silently after about 20 seconds (800 times 25 ms). The caller then goes on, and
// its own checks have to show what is wrong.
void wait_for_file(const fs::path& file) {
  for (int tries = 0; tries < 800 && !fs::exists(file); ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

// googletest builds a fresh object for each test, so home, server and request log start empty
// every time. Cases inside one test share them, which is why many loops clear app_data() first and
// why request counts add up over the cases.
class InstallSafety : public testing::Test {
 protected:
  // The body of a destructor runs before the members are destroyed, so the games are killed while
  // home and scratch still exist. For a game that has already ended, kill just fails.
  ~InstallSafety() override {
    for (int pid : games_) ::kill(pid, SIGKILL);
  }

  // A build whose Demo.app runs `game`, with a marker file; every folder gets folder_mode.
  std::string make_build(const std::string& marker, const std::string& game = "exit 0",
                         unsigned folder_mode = 0755) {
    auto root = scratch.path() / ("build-" + marker);
    auto contents = root / "Demo.app/Contents";
    // The files go in before the folder modes are set, because a mode such as 0555 would stop an
    // ordinary user from adding entries afterwards.
    write_script(contents / "MacOS/Demo", game);
    write_text(contents / "Resources/version.txt", marker);
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (entry.is_directory()) fs::permissions(entry.path(), fs::perms(folder_mode));
    }
    // The iterator above leaves out root itself, so it gets its mode here.
    fs::permissions(root, fs::perms(folder_mode));
    // The zip is written beside the build folder, not in it, so it can't pack itself. The result
    // is used as the archive's bytes: publish hashes, measures and serves them.
    return zip_folder(root, scratch.path() / ("build-" + marker + ".zip"));
  }

  // Serves `archive` and a manifest naming it as build "b-{marker}" of `version`; gives the
  // manifest's address.
  std::string publish(const std::string& marker, const std::string& version,
                      const std::string& archive, std::optional<std::uint64_t> size_bytes = {},
                      std::optional<std::string> download_url = {}) {
    // size_bytes and download_url let a test publish a manifest that disagrees with what is
    // served. The hash is always that of the real archive.
    Json manifest = {
        {"project", "Demo"},
        {"channel", "dev"},
        {"latestVersion", version},
        {"buildId", "b-" + marker},
        {"client",
         {{"mac",
           {{"downloadUrl", download_url.value_or(server.url("/" + marker + ".zip"))},
            {"sha256", sha256_hex(archive)},
            {"sizeBytes", size_bytes.value_or(archive.size())},
            {"executable", "Demo.app"}}}}},
        {"server", {{"name", "dev"}, {"host", "127.0.0.1"}, {"port", 7777}}},
    };
    // The archive is served at /{marker}.zip even when the manifest points elsewhere. A later
    // reply for the same path has to be set after this call.
    server.reply("/" + marker + ".zip", Reply::ok(archive));
    server.reply("/" + marker + ".json", Reply::ok(signed_for_this_build(manifest).dump()));
    return server.url("/" + marker + ".json");
  }

  // launcher-cli ARGS with the test's HOME, behind `wrapper` (another user, a namespace).
  ToolRun cli(std::vector<std::string> args, const std::vector<std::string>& wrapper = {},
              std::vector<std::string> environment = {}, const std::string& input = "") {
    // Both inserts go to the front, so the order of the two lines matters: the program goes before
    // its arguments first, then the wrapper before the program. {"status"} with the wrapper
    // {timeout, 60} becomes timeout 60 launcher-cli status.
    args.insert(args.begin(), TAVON_LAUNCHER_CLI);
    args.insert(args.begin(), wrapper.begin(), wrapper.end());
    environment.push_back("HOME=" + home.path().string());
    return run_tool(args, input, environment);
  }

  std::size_t archive_requests(const std::string& marker) const {
    return std::ranges::count_if(server.requests(),
                                 [&](const auto& r) { return r.path == "/" + marker + ".zip"; });
  }

  fs::path app_data() const {
    return home.path() / "Library/Application Support/com.tavon.launcher";
  }
  fs::path versions() const { return app_data() / "versions"; }
  fs::path cache() const { return app_data() / "cache/downloads"; }
  // Reads back the marker that make_build wrote, which tells whose files lie in a version folder.
  // The folder name alone can't, as a reinstall of the same version keeps it. Tests also use an
  // empty result to see that the build is gone.
  std::string marker_of(const std::string& version) const {
    return read_text(versions() / version / "Demo.app/Contents/Resources/version.txt");
  }
  // Asks a new launcher-cli process over JSON lines, without arguments, so the answer comes from
  // what is on disk and not from the memory of the run that installed.
  Json installed() {
    auto reply = cli({}, {}, {},
                     R"({"id":1,"cmd":"read_install_state"})"
                     "\n");
    return Json::parse(reply.out)["value"];
  }

  TempDir home;
  TempDir scratch;
  FixtureServer server;
  std::vector<int> games_;  // ended when the test ends
};

TEST_F(InstallSafety, ADownloadNeverFillsTheDiskAndLeavesNothingBehind) {
  REQUIRE_FACILITY(small_disks_work(), "no mount namespace with tmpfs (unshare -m, mount)");
  auto archive = make_build("one");
  // The header promises 900 MB, but just the small archive follows and the connection is held
  // open. A client that waited for the rest would hang here instead of seeing an early end.
  RawServer too_long("HTTP/1.1 200 OK\r\nContent-Length: 900000000\r\n\r\n" + archive,
                     RawServer::After::Hold);
  struct Case {
    std::string name;
    std::string manifest;
  };
  // The disk below holds 48 MiB, or 50,331,648 bytes, so 900,000,000 can't fit. In the other two
  // cases the manifest states a harmless 734 bytes and the server's behaviour gives the trouble.
  // The list is built in order, so all three manifests are published before the first run.
  const Case cases[] = {
      {"sizeBytes beyond the free space", publish("one", "1.0.0", archive, 900'000'000)},
      // The manifest says 734 B; the server sends blanks until the client goes away.
      {"body longer than sizeBytes",
       publish("endless", "1.0.0", archive, 734, server.url("/endless.zip"))},
      {"stated length beyond the free space",
       publish("long", "1.0.0", archive, 734, too_long.url("/long.zip"))},
  };
  server.reply("/endless.zip", Reply::ok("", Framing::Endless));  // after its manifest
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A 48 MiB disk as HOME, in a mount namespace of the run's own; the script reports
    // the free space before and after the install, its error and what the downloads hold.
    const std::string script =
        "mount -t tmpfs -o size=48m tmpfs \"$HOME\" || exit 99\n"
        "echo \"before $(stat -f -c %a \"$HOME\")\"\n"
        "error=$(\"$@\" 2>&1 >/dev/null)\n"
        "echo \"exit $?\"\n"
        "echo \"error $(printf '%s\\n' \"$error\" | head -n 1)\"\n"
        "echo \"left $(ls -A \"$HOME/Library/Application "
        "Support/com.tavon.launcher/cache/downloads\")\"\n"
        "echo \"after $(stat -f -c %a \"$HOME\")\"\n";
    // After sh -c the script's first argument becomes $0, here the extra "sh", and the rest
    // becomes "$@", here launcher-cli with its arguments. In the script, 2>&1 comes before
    // >/dev/null, so errors go into the variable and normal output is dropped. The disk must be
    // looked at in the script, since the mount vanishes with the namespace.
    auto run = cli({"install", c.manifest}, {tool("unshare"), "-m", "sh", "-c", script, "sh"});
    std::map<std::string, std::string> report;
    std::istringstream lines(run.out);
    // Splits at the first blank: "exit 1" gives the key exit with the value 1, and "left " gives
    // an empty value. If the mount fails, the script ends with 99 before it prints anything and
    // the report stays empty.
    for (std::string line; std::getline(lines, line);) {
      auto blank = line.find(' ');
      report[line.substr(0, blank)] = blank == std::string::npos ? "" : line.substr(blank + 1);
    }
    // This must be an ASSERT: without a full report, stoll below would throw on an empty string.
    ASSERT_EQ(report["exit"], "1") << run.out << run.err;
    EXPECT_TRUE(report["error"].starts_with("io: not enough disk space for the download ("))
        << report["error"];
    EXPECT_NE(report["error"].find(" needed, "), std::string::npos) << report["error"];
    EXPECT_EQ(report["left"], "");
    // As free as before, but for the few folders the install made.
    EXPECT_GE(std::stoll(report["after"]), std::stoll(report["before"]) - 8) << run.out;
  }
  EXPECT_EQ(archive_requests("one"), 0u);  // refused before the download
}

TEST_F(InstallSafety, ReadOnlyFoldersInsideABuildDoNotStopItsReplacement) {
  REQUIRE_FACILITY(unprivileged_runs_work(), "no run as nobody (setpriv, as root)");
  struct Case {
    std::string name;
    std::string second_version;
  };
  const Case cases[] = {{"same version", "1.0.0"}, {"update", "1.1.0"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both cases start from an empty folder. The test itself runs as root here, so the read-only
    // folders of the last case don't stop the removal.
    fs::remove_all(app_data());
    fs::create_directories(app_data());
    chown_tree(home.path(), kNobody);
    auto first =
        cli({"install", publish("one", "1.0.0", make_build("one", "exit 0", 0555))}, kAsNobody);
    ASSERT_EQ(first.exit_code, 0) << first.err;
    // Makes sure that the installed folder really is read-only. If the install had changed the
    // mode, the replacement below would prove nothing.
    ASSERT_EQ(fs::status(versions() / "1.0.0/Demo.app").permissions(), fs::perms(0555));

    // Removing an entry needs write permission on the folder that holds it, and 0555 denies this
    // even to the owner. Root would pass regardless, so both installs run as nobody.
    auto second =
        cli({"install", publish("two", c.second_version, make_build("two", "exit 0", 0555))},
            kAsNobody);
    EXPECT_EQ(second.exit_code, 0) << second.err;
    EXPECT_EQ(installed()["installedBuildId"], "b-two");
    EXPECT_EQ(marker_of(c.second_version), "two");
    // The same expectation covers both cases: a reinstall ends with 1.0.0 alone and an update with
    // 1.1.0 alone, the old read-only folder being gone.
    EXPECT_EQ(names_in(versions()), std::vector<std::string>{c.second_version});
  }
}

TEST_F(InstallSafety, AStateThatCannotBeWrittenIsFoundBeforeTheDownload) {
  REQUIRE_FACILITY(unprivileged_runs_work(), "no run as nobody (setpriv, as root)");
  struct Case {
    std::string name;
    std::function<void()> spoil;
    std::string expected;
    std::string where;
  };
  const Case cases[] = {
      {"launcher.json is a folder", [&] { fs::create_directories(app_data() / "launcher.json"); },
       "io: Is a directory (os error 21)", (app_data() / "launcher.json").string()},
      {"read-only application-data folder", [&] { fs::permissions(app_data(), fs::perms(0555)); },
       "io: Permission denied (os error 13)", app_data().string()},
  };
  auto manifest = publish("one", "1.0.0", make_build("one"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(app_data());
    fs::create_directories(app_data());
    chown_tree(home.path(), kNobody);
    // Spoiling comes last, on a home that nobody already owns, so the spoiled item is the one
    // obstacle in the way. The next case's remove_all clears it again.
    c.spoil();
    auto run = cli({"install", manifest}, kAsNobody);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(first_line(run.err), c.expected);
    EXPECT_NE(run.err.find("\n  " + c.where), std::string::npos) << run.err;
    // The count runs over both cases, so zero here also covers the earlier one. With no versions
    // folder and an empty cache, the error must have come before the install put anything there.
    EXPECT_EQ(archive_requests("one"), 0u);
    EXPECT_FALSE(fs::exists(versions()));
    EXPECT_EQ(names_in(cache()), std::vector<std::string>{});
  }
}

TEST_F(InstallSafety, ASecondInstallInTheSameHomeFailsAtOnceWhileTheFirstRuns) {
  // ditto waits at a gate, so the first install is still running when the second starts.
  auto gate = scratch.path() / "gate";
  fs::create_directories(gate);
  write_script(gate / "ditto", "touch '" + (gate / "started").string() + "'\nwhile [ ! -e '" +
                                   (gate / "open").string() +
                                   "' ]; do sleep 0.05; done\nexec '" TAVON_DITTO "' \"$@\"\n");
  std::string gated_path = gate.string() + ":" + std::getenv("PATH");
  auto first_manifest = publish("one", "1.0.0", make_build("one"));
  auto second_manifest = publish("two", "2.0.0", make_build("two"));
  auto first_archive = read_text(scratch.path() / "build-one.zip");
  auto second_archive = read_text(scratch.path() / "build-two.zip");

  TestApp in_process;
  in_process.app->config.http.connect_timeout = std::chrono::seconds(5);
  // The same values that publish puts in its JSON, as the struct the in-process job takes. Hash
  // and size come from the archive's bytes, so the download passes as it does for launcher-cli.
  auto manifest_of = [&](const std::string& marker, const std::string& version,
                         const std::string& archive) {
    Manifest m;
    m.project = "Demo";
    m.channel = "dev";
    m.latest_version = version;
    m.build_id = "b-" + marker;
    m.client.mac = PlatformBuild{server.url("/" + marker + ".zip"), sha256_hex(archive),
                                 archive.size(), "Demo.app"};
    m.server = ServerInfo{"dev", "127.0.0.1", 7777};
    return m;
  };
  // Brings both ways of installing to one form, so a single loop can check a process and a job
  // alike.
  struct Outcome {
    bool ok;
    std::string error;
  };
  auto by_cli = [&](const std::string& manifest) {
    auto run = cli({"install", manifest});
    return Outcome{run.exit_code == 0, first_line(run.err)};
  };
  auto by_job = [&](const Manifest& manifest) {
    auto result = download_and_install(*in_process.app, manifest, "m");
    return Outcome{result.has_value(), result ? "" : result.error().display()};
  };
  struct Case {
    std::string name;
    std::function<Outcome()> first;  // runs with the gate on PATH
    std::function<Outcome()> second;
    std::function<Json()> state;
  };
  const Case cases[] = {
      {"two launcher-cli processes", [&] { return by_cli(first_manifest); },
       [&] { return by_cli(second_manifest); }, [&] { return installed(); }},
      // A double click: two calls of one process.
      {"two jobs in one process",
       [&] { return by_job(manifest_of("one", "1.0.0", first_archive)); },
       [&] { return by_job(manifest_of("two", "2.0.0", second_archive)); },
       [&] { return encode_install_state(read_install_state(*in_process.app).value().value()); }},
  };
  // The gate for every ditto; a second install never gets that far.
  const std::string saved_path = std::getenv("PATH");
  // PATH is set for the whole test process, because the in-process job looks ditto up there too.
  // It is set before any thread starts and put back after the last one has ended.
  setenv("PATH", gated_path.c_str(), 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Left from the case before, "started" would end the wait at once and "open" would let ditto
    // through, so the two installs might not overlap.
    fs::remove(gate / "started");
    fs::remove(gate / "open");
    auto first = std::async(std::launch::async, c.first);
    // Once ditto has started, the first install is known to be under way. Without this wait the
    // second could get in first.
    wait_for_file(gate / "started");
    auto second = c.second();
    // The gate opens only after the second install has returned. That shows it didn't queue behind
    // the first: had it waited, the gate would have stayed shut and the test would hang.
    write_text(gate / "open", "");
    auto first_outcome = first.get();

    EXPECT_FALSE(second.ok);
    EXPECT_EQ(second.error, "install: another install is running");
    EXPECT_TRUE(first_outcome.ok) << first_outcome.error;
    EXPECT_EQ(c.state()["installedBuildId"], "b-one");
  }
  // The loop uses EXPECT and not ASSERT, as an ASSERT would return early and leave the gated PATH
  // to later tests.
  setenv("PATH", saved_path.c_str(), 1);
}

TEST_F(InstallSafety, AnInstallNeverReplacesOrRemovesTheBuildOfARunningGame) {
  auto pid_file = scratch.path() / "game.pid";
  // exec replaces the shell without changing the process id, so the id written by echo $$ is still
  // that of the sleeping game.
  auto game = "echo $$ > '" + pid_file.string() + "'\nexec sleep 300";
  ASSERT_EQ(cli({"install", publish("one", "1.0.0", make_build("one", game))}).exit_code, 0);
  auto play = cli({"play"});  // launcher-cli quits; the game runs on
  ASSERT_EQ(play.exit_code, 0) << play.err;
  int pid = read_pid(pid_file);
  // An id of 0 must not get into games_: kill with 0 signals the caller's whole process group, the
  // test included.
  ASSERT_GT(pid, 0);
  games_.push_back(pid);

  struct Step {
    std::string name;
    std::string marker;
    std::string version;
    bool end_the_game_first;
    std::string error;  // empty: installs
    std::vector<std::string> versions_after;
  };
  // The steps build on each other. "two" is refused and leaves 1.0.0 alone, "three" goes in beside
  // it, and "four", after the game has ended, clears away both older folders.
  const Step steps[] = {
      {"same version",
       "two",
       "1.0.0",
       false,
       "install: the game is running; close it first",
       {"1.0.0"}},
      {"another version", "three", "1.1.0", false, "", {"1.0.0", "1.1.0"}},
      {"once the game has ended", "four", "1.2.0", true, "", {"1.2.0"}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.end_the_game_first) {
      ::kill(pid, SIGKILL);
      ASSERT_TRUE(wait_until_gone(pid));
    }
    auto run = cli({"install", publish(step.marker, step.version, make_build(step.marker))});
    EXPECT_EQ(run.exit_code, step.error.empty() ? 0 : 1) << run.err;
    // For a step that installs, the expected error is empty, so this also checks that its error
    // output has no first line.
    EXPECT_EQ(first_line(run.err), step.error);
    EXPECT_EQ(names_in(versions()), step.versions_after);
    // Compares two truths: the marker of 1.0.0 must be missing exactly when the game was ended.
    // That is false and false for the first two steps, true and true for the last.
    EXPECT_EQ(marker_of("1.0.0").empty(), step.end_the_game_first);
    if (!step.end_the_game_first) {
      EXPECT_EQ(marker_of("1.0.0"), "one");
      EXPECT_TRUE(process_alive(pid));
    }
  }
}

TEST_F(InstallSafety, AGameRunningFromItsBuildIsFoundHoweverItWasStarted) {
  auto pid_file = scratch.path() / "game.pid";
  struct Case {
    std::string name;
    std::function<std::string()> build;  // the archive
    std::function<int()> start;          // the game's process id
  };
  const Case cases[] = {
      // A program started from the Finder or a terminal: no lock of the launcher's at all.
      {"started by hand",
       [&] {
         auto root = scratch.path() / "build-by-hand";
         fs::create_directories(root / "Demo.app/Contents/MacOS");
         // A real program is copied in, not a script, so that /proc/{pid}/exe points into the
         // installed build. For a script it would point to the shell.
         fs::copy_file(tool("sleep"), root / "Demo.app/Contents/MacOS/Demo");
         write_text(root / "Demo.app/Contents/Resources/version.txt", "one");
         return zip_folder(root, scratch.path() / "build-by-hand.zip");
       },
       [&] {
         auto program = versions() / "1.0.0/Demo.app/Contents/MacOS/Demo";
         // The shell starts the game in the background, prints its id with $! and exits. The
         // game's output goes to /dev/null so that it doesn't hold the shell's output pipe open
         // for 300 seconds.
         auto run = run_tool(
             {tool("sh"), "-c", "'" + program.string() + "' 300 >/dev/null 2>&1 & echo $!"});
         int pid = std::stoi(run.out);
         // Until the program runs, the process is still the shell that starts it.
         for (int tries = 0; tries < 400; ++tries) {
           if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe") == fs::canonical(program))
             break;
           std::this_thread::sleep_for(std::chrono::milliseconds(25));
         }
         return pid;
       }},
      // A game started by the launcher that reuses the descriptor its lock came on.
      {"a script that reuses descriptor 3",
       [&] {
         // The script opens its own file on descriptor 3, which closes whatever was there before.
         // After exec sleep the running program is the system's sleep, outside the build, so the
         // program's path gives no hint either.
         return make_build("one",
                           "exec 3< \"$(dirname \"$0\")/../Resources/version.txt\"\n"
                           "echo $$ > '" +
                               pid_file.string() + "'\nexec sleep 300");
       },
       [&] {
         // An EXPECT, because ASSERT returns without a value and this lambda must return an int.
         EXPECT_EQ(cli({"play"}).exit_code, 0);
         return read_pid(pid_file);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(app_data());
    // A file left from an earlier case would make read_pid return the id of a game that has
    // already ended.
    fs::remove(pid_file);
    ASSERT_EQ(cli({"install", publish("one", "1.0.0", c.build())}).exit_code, 0);
    int pid = c.start();
    ASSERT_GT(pid, 0);
    games_.push_back(pid);

    auto same = cli({"install", publish("two", "1.0.0", make_build("two"))});
    EXPECT_EQ(same.exit_code, 1);
    EXPECT_EQ(first_line(same.err), "install: the game is running; close it first");
    // The blank after the number matters: without it, process 12 would also be found in "process
    // 123".
    EXPECT_NE(same.err.find("\n  process " + std::to_string(pid) + " "), std::string::npos)
        << same.err;
    auto update = cli({"install", publish("three", "1.1.0", make_build("three"))});
    EXPECT_EQ(update.exit_code, 0) << update.err;
    EXPECT_EQ(names_in(versions()), (std::vector<std::string>{"1.0.0", "1.1.0"}));
    EXPECT_EQ(marker_of("1.0.0"), "one");
    EXPECT_TRUE(process_alive(pid));
    ::kill(pid, SIGKILL);
    // The game is ended and waited for in each case, so the next one starts without a process in
    // the folder it removes.
    EXPECT_TRUE(wait_until_gone(pid));
  }
}

TEST_F(InstallSafety, AnInstallLockThatIsNoRegularFileIsRefusedNotWaitedFor) {
  auto lock = app_data() / "install.lock";
  auto manifest = publish("one", "1.0.0", make_build("one"));
  struct Case {
    std::string name;
    std::function<void()> make;
  };
  // Opening a fifo blocks until another process opens its other end, which is how a plain open of
  // the lock could wait forever. A folder is the simpler case of the wrong kind of file.
  const Case cases[] = {
      {"fifo", [&] { ::mkfifo(lock.c_str(), 0600); }},
      {"folder", [&] { fs::create_directories(lock); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(app_data());
    fs::create_directories(app_data());
    c.make();
    // timeout only guards the suite against the hang this is about. The start's sweep of
    // leftovers is skipped; what is installed is still told.
    auto status = cli({"status"}, {tool("timeout"), "60"});
    EXPECT_EQ(status.exit_code, 0) << status.err;
    auto install = cli({"install", manifest}, {tool("timeout"), "60"});
    EXPECT_EQ(install.exit_code, 1);
    // The whole error output is compared, so the message, the indented path and nothing else must
    // be there.
    EXPECT_EQ(install.err, "io: install.lock is not a regular file\n  " + lock.string() + "\n");
  }
  EXPECT_EQ(archive_requests("one"), 0u);
}

TEST_F(InstallSafety, AFolderItsOwnerCannotReadInstallsAndIsReplacedLater) {
  REQUIRE_FACILITY(unprivileged_runs_work(), "no run as nobody (setpriv, as root)");
  using Type = ZipEntry::Type;
  // The archive is written entry by entry to give folders modes that the owner can't work with:
  // 0000 allows nothing, and 0300 allows entering and writing but not listing.
  auto archive_of = [&](const std::string& marker) {
    auto path = scratch.path() / ("modes-" + marker + ".zip");
    write_zip(path, {
                        {"Demo.app", Type::Folder, "", 0755},
                        {"Demo.app/Contents", Type::Folder, "", 0755},
                        {"Demo.app/Contents/MacOS", Type::Folder, "", 0755},
                        {"Demo.app/Contents/MacOS/Demo", Type::File, "#!/bin/sh\n", 0755},
                        {"Demo.app/Contents/Resources", Type::Folder, "", 0755},
                        {"Demo.app/Contents/Resources/version.txt", Type::File, marker, 0644},
                        {"Demo.app/locked", Type::Folder, "", 0000},
                        {"Demo.app/locked/data.txt", Type::File, "x", 0644},
                        {"Demo.app/drop", Type::Folder, "", 0300},
                        {"Demo.app/drop/inbox.txt", Type::File, "y", 0644},
                    });
    return read_text(path);
  };
  fs::create_directories(app_data());
  chown_tree(home.path(), kNobody);
  // The second round does more than repeat the first: installing 1.1.0 must also delete 1.0.0 with
  // its "locked" and "drop" folders, which the last check of the test confirms.
  for (const auto& [marker, version] : {std::pair{"one", "1.0.0"}, std::pair{"two", "1.1.0"}}) {
    SCOPED_TRACE(version);
    auto run = cli({"install", publish(marker, version, archive_of(marker))}, kAsNobody);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(marker_of(version), marker);
    // The owner may read and enter them now; the rest of their modes stays.
    EXPECT_EQ(fs::status(versions() / version / "Demo.app/locked").permissions(), fs::perms(0500));
    EXPECT_EQ(fs::status(versions() / version / "Demo.app/drop").permissions(), fs::perms(0700));
    EXPECT_EQ(read_text(versions() / version / "Demo.app/drop/inbox.txt"), "y");
  }
  EXPECT_EQ(names_in(versions()), std::vector<std::string>{"1.1.0"});
}

TEST_F(InstallSafety, WhatAKilledLauncherLeftIsGoneByTheNextStart) {
  // 5,000 of the promised 100,000 bytes arrive and then nothing more, so the download is sure to
  // be unfinished when the launcher is killed.
  RawServer stalling("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(5000, 'x'),
                     RawServer::After::Hold);
  auto unpacker_pid = scratch.path() / "unpacker.pid";
  // The launcher dies once ditto has unpacked; the unpacker would go on for long after.
  auto killing = scratch.path() / "killing";
  write_script(killing / "ditto", "echo $$ > '" + unpacker_pid.string() +
                                      "'\n'" TAVON_DITTO
                                      "' \"$@\"\nkill -KILL $PPID\nexec sleep 300\n");
  struct Case {
    std::string name;
    std::string manifest;
    std::vector<std::string> wrapper;
    std::string path;  // PATH for launcher-cli
  };
  auto archive = make_build("one");
  // The first launcher is killed from outside, by timeout after 5 seconds. The second is killed by
  // its own unpacker, so it needs no wrapper but a PATH that finds the killing ditto first.
  const Case cases[] = {
      {"killed while downloading",
       publish("stalled", "1.0.0", archive, {}, stalling.url("/stalled.zip")),
       {tool("timeout"), "-s", "KILL", "5"},
       std::getenv("PATH")},
      {"killed while unpacking",
       publish("one", "1.0.0", archive),
       {},
       killing.string() + ":" + std::getenv("PATH")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(unpacker_pid);
    auto run = cli({"install", c.manifest}, c.wrapper, {"PATH=" + c.path});
    EXPECT_NE(run.exit_code, 0) << run.err;  // killed
    // Shows that the kill came at the right moment: with an empty cache, the checks after the next
    // start would pass without any cleaning.
    EXPECT_EQ(names_in(cache()).size(), 1u) << "the killed install left no archive";
    // Only the unpacking case writes this file, and it is removed before each run, so its presence
    // tells which case this is.
    if (fs::exists(unpacker_pid)) {
      int pid = read_pid(unpacker_pid);
      games_.push_back(pid);
      EXPECT_TRUE(wait_until_gone(pid)) << "the unpacker outlived the launcher";
    }

    // A plain status is enough as the next start: it installs nothing, so the empty folders below
    // are the work of the start itself.
    auto status = cli({"status", c.manifest});
    EXPECT_EQ(status.exit_code, 0) << status.err;
    EXPECT_EQ(names_in(cache()), std::vector<std::string>{});
    EXPECT_EQ(names_in(versions()), std::vector<std::string>{});
  }
}

TEST_F(InstallSafety, AStateFileThatIsNoRegularFileIsAnIoErrorNotAHang) {
  auto state = app_data() / "launcher.json";
  struct Case {
    std::string name;
    std::function<void()> make;
    std::string expected;
  };
  // Each entry would hurt a reader that just opens and reads: a fifo blocks and /dev/zero never
  // ends. The last is a regular file of 2 << 20 = 2,097,152 bytes, twice the limit of 1,048,576.
  const Case cases[] = {
      {"fifo", [&] { ::mkfifo(state.c_str(), 0600); }, "io: launcher.json is not a regular file"},
      {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", state); },
       "io: launcher.json is not a regular file"},
      {"folder", [&] { fs::create_directories(state); }, "io: launcher.json is not a regular file"},
      {"2 MiB", [&] { write_text(state, std::string(2 << 20, ' ')); },
       "io: launcher.json is larger than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(app_data());
    fs::create_directories(app_data());
    c.make();
    // timeout only guards the suite against the hang this is about.
    auto status = cli({"status"}, {tool("timeout"), "60"});
    EXPECT_EQ(status.exit_code, 1);
    EXPECT_EQ(status.err, c.expected + "\n  " + state.string() + "\n");
    // JSON lines: the bare text.
    auto reply = run_tool({tool("timeout"), "60", TAVON_LAUNCHER_CLI},
                          R"({"id":1,"cmd":"read_install_state"})"
                          "\n",
                          {"HOME=" + home.path().string()});
    // The same message as above but without the second line: a script gets no path.
    EXPECT_EQ(Json::parse(reply.out)["error"], c.expected);
  }
}

TEST_F(InstallSafety, LauncherCliTellsPeopleWhatFailedAndWhereScriptsGetTheBareText) {
  auto bin = scratch.path() / "bin";
  write_script(bin / "ditto",
               "echo 'ditto: Cannot create Demo.app: No space left on device' >&2\nexit 1\n");
  auto manifest_url = publish("one", "1.0.0", make_build("one"));
  struct Case {
    std::string name;
    std::function<void()> prepare;
    std::vector<std::string> args;
    std::string call;  // the same as a JSON-lines call; empty: none
    std::string expected;
    std::vector<std::string> notes;
  };
  auto program = versions() / "1.0.0/Demo.app/Contents/MacOS/Demo";
  // The order matters. The first case leaves nothing installed, the second installs the game and
  // takes away its right to run, and the third needs the launcher.json written by that install.
  const Case cases[] = {
      {"ditto fails",
       [] {},
       {"install", manifest_url},
       "",
       "install: extraction failed (exit Some(1))",
       {"archive: " + (cache() / "Demo_1.0.0_mac.zip").string(),
        "ditto said: ditto: Cannot create Demo.app: No space left on device"}},
      {"the game cannot be started",
       [&] {
         // This install runs with the normal PATH and so succeeds. The failing ditto is put in
         // front only for the run under test below. ASSERT leaves just this lambda, not the test.
         ASSERT_EQ(cli({"install", manifest_url}).exit_code, 0);
         fs::permissions(program, fs::perms(0644));
       },
       {"play"},
       R"({"id":1,"cmd":"launch_game"})",
       "launch: spawn failed: Permission denied (os error 13)",
       {"program: " + program.string()}},
      {"the state cannot be read",
       [&] { fs::permissions(app_data() / "launcher.json", fs::perms::none); },
       {"status"},
       R"({"id":1,"cmd":"read_install_state"})",
       "io: Permission denied (os error 13)",
       {(app_data() / "launcher.json").string()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    if (c.name == "the state cannot be read" && ::geteuid() == 0) {
      // Root reads any file: the same read as nobody.
      chown_tree(home.path(), kNobody);
      fs::permissions(app_data() / "launcher.json", fs::perms::none);
    }
    std::vector<std::string> wrapper;
    // File modes don't hold root back, so as root the unreadable file would be read and no error
    // would come. For any other user the wrapper stays empty and the mode alone is enough.
    if (c.name == "the state cannot be read" && ::geteuid() == 0) wrapper = kAsNobody;
    auto run = cli(c.args, wrapper, {"PATH=" + bin.string() + ":" + std::getenv("PATH")});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(first_line(run.err), c.expected);
    for (const auto& note : c.notes) {
      // The newline and two blanks before the note and the newline after it make sure that it is a
      // whole indented line and not part of a longer one.
      EXPECT_NE(run.err.find("\n  " + note + "\n"), std::string::npos) << run.err;
    }
    if (!c.call.empty()) {
      auto args = wrapper;
      args.push_back(TAVON_LAUNCHER_CLI);
      auto reply = run_tool(args, c.call + "\n", {"HOME=" + home.path().string()});
      // Comparing the whole object also rules out extra fields, so the notes for people can't slip
      // into a script's answer. For the first case call is empty and this is skipped.
      EXPECT_EQ(Json::parse(reply.out.substr(0, reply.out.find('\n'))),
                (Json{{"id", 1}, {"ok", false}, {"error", c.expected}}));
    }
  }
}

TEST_F(InstallSafety, AHomeThatCannotBeRecordedIsRefusedBeforeAnything) {
  auto manifest = publish("one", "1.0.0", make_build("one"));
  struct Case {
    std::string home;
    std::string expected;
  };
  // The bytes ff and fe never occur in valid UTF-8, though Linux accepts them in a file name. The
  // first home is relative, so it is resolved against the test's working folder.
  const Case cases[] = {
      {"relative/home", "path: app_data_dir: the home folder is not an absolute path"},
      {home.path().string() + "/\xff\xfe",
       "path: app_data_dir: the home folder's path is not UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.home);
    // The folder is created first, so that a missing home can't be what gets refused.
    fs::create_directories(c.home);
    // Both commands are tried, since one that only reads must refuse such a home as well. run_tool
    // is called directly because cli() would set the usual HOME.
    for (const auto& args : {std::vector<std::string>{TAVON_LAUNCHER_CLI, "install", manifest},
                             std::vector<std::string>{TAVON_LAUNCHER_CLI, "status"}}) {
      auto run = run_tool(args, "", {"HOME=" + c.home});
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_EQ(first_line(run.err), c.expected);
    }
    EXPECT_FALSE(fs::exists(fs::path(c.home) / "Library"));
  }
  // The relative home was made in the working folder, outside the test's temporary folders, so it
  // has to be removed by hand.
  fs::remove_all("relative");
  EXPECT_EQ(archive_requests("one"), 0u);
}

}  // namespace
}  // namespace tavon::test
#endif
