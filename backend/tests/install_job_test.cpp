#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>

#include "files.hpp"
#include "install/extract.hpp"
#include "install/job.hpp"
#include "install/state_file.hpp"
#include "support/archives.hpp"
#include "support/fixtures.hpp"
#include "support/http_fixture.hpp"
#include "support/release_kit.hpp"

namespace tavon::test {
namespace {

namespace fs = std::filesystem;
using Framing = FixtureServer::Framing;
using Reply = FixtureServer::Reply;

Json event(std::string phase, std::uint64_t bytes, std::uint64_t total, Json message = nullptr) {
  return Json{{"phase", phase}, {"bytes", bytes}, {"total", total}, {"message", message}};
}

const std::vector<Json> kSuccessTail = {
    event("verify", 0, 1, "sha256 검증"),   event("verify", 1, 1, "sha256 OK"),
    event("extract", 0, 1, "압축 해제 중"), event("extract", 1, 1, "압축 해제 완료"),
    event("done", 1, 1, "설치 완료"),
};

std::string random_bytes(std::size_t size) {
  std::mt19937 random(7);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

bool is_executable(const fs::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && (info.st_mode & S_IXUSR) && (info.st_mode & S_IXOTH);
}

// The file names below the folder, hidden ones included.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::ranges::sort(names);
  return names;
}

// Sets PATH for one scope.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& value) : saved_(std::getenv("PATH")) {
    setenv("PATH", value.c_str(), 1);
  }
  ~ScopedPath() { setenv("PATH", saved_.c_str(), 1); }

 private:
  std::string saved_;
};

// A ditto on PATH made of a shell script; "{ditto}" in it stands for the project's stand-in.
class ScriptedDitto {
 public:
  explicit ScriptedDitto(std::string script) {
#ifdef TAVON_DITTO
    for (auto at = script.find("{ditto}"); at != std::string::npos; at = script.find("{ditto}")) {
      script.replace(at, 7, TAVON_DITTO);
    }
#endif
    write_text(bin_.path() / "ditto", "#!/bin/sh\n" + script + "\n");
    fs::permissions(bin_.path() / "ditto", fs::perms(0755));
  }
  std::string path_value() const {
    return bin_.path().string() + ":" + std::getenv("PATH");
  }

 private:
  TempDir bin_;
};

class InstallJob : public testing::Test {
 protected:
  InstallJob() {
    test.app->config.http.connect_timeout = std::chrono::seconds(5);
    test.app->config.http.stall_timeout = std::chrono::seconds(1);
  }

  // A build as shipped: an app with an executable, a link inside it, a version marker and
  // a file that only this build has. A megabyte of noise makes the download take chunks.
  std::string make_build(const std::string& marker) {
    auto root = scratch.path() / ("build-" + marker);
    fs::remove_all(root);  // made again by a later case of a table
    fs::remove(scratch.path() / ("build-" + marker + ".zip"));
    auto contents = root / "Demo.app/Contents";
    write_text(contents / "MacOS/demo", "#!/bin/sh\necho " + marker + "\n");
    fs::permissions(contents / "MacOS/demo", fs::perms(0755));
    write_text(contents / "Resources/version.txt", marker);
    write_text(contents / "Resources/noise.bin", random_bytes(1 << 20));
    write_text(root / ("only-" + marker + ".txt"), marker);
    fs::create_directory_symlink("Resources", contents / "Current");
    return zip_folder(root, scratch.path() / ("build-" + marker + ".zip"));
  }

  Manifest manifest_for(const std::string& url, const std::string& archive,
                        std::string version = "1.0.0", std::string build_id = "b1") {
    Manifest manifest;
    manifest.project = "Demo";
    manifest.channel = "dev";
    manifest.latest_version = std::move(version);
    manifest.build_id = std::move(build_id);
    manifest.client.mac = PlatformBuild{url, sha256_hex(archive), archive.size(), "Demo.app"};
    manifest.server = ServerInfo{"dev", "127.0.0.1", 7777};
    return manifest;
  }

  Result<InstallState> install(const Manifest& manifest) {
    return download_and_install(*test.app, manifest, "https://releases.test/manifest.json");
  }

  // Serves a fresh build at its own path and installs it; it must succeed.
  void install_build(const std::string& marker, const std::string& version,
                     const std::string& build_id) {
    auto archive = make_build(marker);
    server.reply("/" + marker + ".zip", Reply::ok(archive));
    auto installed =
        install(manifest_for(server.url("/" + marker + ".zip"), archive, version, build_id));
    ASSERT_TRUE(installed) << installed.error().display();
  }

  std::vector<Json> events() const { return test.events->payloads("install-progress"); }
  fs::path versions() const { return test.app_data() / "versions"; }
  fs::path cache() const { return test.app_data() / "cache/downloads"; }
  fs::path state_file() const { return test.app_data() / "launcher.json"; }
  std::string marker_of(const std::string& version) const {
    return read_text(versions() / version / "Demo.app/Contents/Resources/version.txt");
  }

  TestApp test;
  TempDir scratch;
  FixtureServer server;
};

TEST_F(InstallJob, InstallsABuildWithTheFullEventSequence) {
  auto archive = make_build("one");
  server.reply("/demo.zip", Reply::ok(archive, Framing::Chunked));
  auto manifest = manifest_for(server.url("/demo.zip"), archive);

  auto state = install(manifest);
  ASSERT_TRUE(state) << state.error().display();

  auto seen = events();
  ASSERT_GE(seen.size(), 2 + kSuccessTail.size());
  EXPECT_EQ(seen.front(), event("download", 0, archive.size()));
  std::vector<Json> chunks(seen.begin() + 1, seen.end() - kSuccessTail.size());
  std::uint64_t previous = 0;
  for (const auto& chunk : chunks) {
    EXPECT_EQ(chunk["phase"], "download");
    EXPECT_GT(chunk["bytes"].get<std::uint64_t>(), previous);
    EXPECT_EQ(chunk["total"], archive.size());
    EXPECT_TRUE(chunk["message"].is_null());
    previous = chunk["bytes"].get<std::uint64_t>();
  }
  EXPECT_EQ(previous, archive.size());
  EXPECT_EQ(std::vector<Json>(seen.end() - kSuccessTail.size(), seen.end()), kSuccessTail);

  auto folder = versions() / "1.0.0";
  EXPECT_TRUE(is_executable(folder / "Demo.app/Contents/MacOS/demo"));
  EXPECT_EQ(fs::read_symlink(folder / "Demo.app/Contents/Current"), "Resources");
  EXPECT_EQ(marker_of("1.0.0"), "one");
  EXPECT_EQ(names_in(cache()), std::vector<std::string>{});
  EXPECT_EQ(names_in(versions()), std::vector<std::string>{"1.0.0"});

  EXPECT_EQ(state->installed_version, "1.0.0");
  EXPECT_EQ(state->installed_build_id, "b1");
  EXPECT_EQ(state->install_path, folder);
  EXPECT_EQ(state->executable, "Demo.app");
  EXPECT_EQ(state->manifest_url, "https://releases.test/manifest.json");
  EXPECT_EQ(state->server, manifest.server);
  auto stored = read_install_state(*test.app);
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ(encode_install_state(**stored), encode_install_state(*state));
}

TEST_F(InstallJob, ProgressTotalIsTheStatedLengthElseSizeBytes) {
  auto archive = make_build("one");
  struct Case {
    Framing framing;
    std::uint64_t size_bytes;
    std::uint64_t expected_total;
  };
  const Case cases[] = {
      {Framing::Length, archive.size() + 5, archive.size()},  // the server's length wins
      {Framing::Chunked, archive.size() + 5, archive.size() + 5},
      {Framing::Chunked, 0, 0},
  };
  for (const auto& c : cases) {
    TestApp fresh;
    server.reply("/demo.zip", Reply::ok(archive, c.framing));
    auto manifest = manifest_for(server.url("/demo.zip"), archive);
    manifest.client.mac->size_bytes = c.size_bytes;
    ASSERT_TRUE(download_and_install(*fresh.app, manifest, "m"));

    auto seen = fresh.events->payloads("install-progress");
    EXPECT_EQ(seen.front(), event("download", 0, c.size_bytes));
    auto last_chunk = seen[seen.size() - kSuccessTail.size() - 1];
    EXPECT_EQ(last_chunk, event("download", archive.size(), c.expected_total));
    for (std::size_t i = 1; i + kSuccessTail.size() < seen.size(); ++i) {
      EXPECT_EQ(seen[i]["total"], c.expected_total);
    }
  }
}

TEST_F(InstallJob, RefusesBeforeTouchingAnything) {
  auto archive = make_build("one");
  struct Case {
    std::string project;
    std::string version;
    bool mac_entry;
    std::string expected;
  };
  const Case cases[] = {
      {"Demo", "1.0.0", false, "manifest: missing client.mac entry"},
      {"Demo", "..", true, "install: manifest latestVersion cannot be used as a folder name"},
      {"Demo", ".", true, "install: manifest latestVersion cannot be used as a folder name"},
      {"Demo", "", true, "install: manifest latestVersion cannot be used as a folder name"},
      {"Demo", "1.0/../..", true,
       "install: manifest latestVersion cannot be used as a folder name"},
      {"Demo", std::string("1\0", 2), true,
       "install: manifest latestVersion cannot be used as a folder name"},
      {"../Demo", "1.0.0", true, "install: manifest project cannot be used as a file name"},
      // The next install would sweep it away as a staging leftover.
      {"Demo", ".1.0.0.partial-0123456789abcdef", true,
       "install: manifest latestVersion cannot be used as a folder name"},
      {"Demo", ".1.0.0.old-0123456789abcdef", true,
       "install: manifest latestVersion cannot be used as a folder name"},
  };
  for (const auto& c : cases) {
    auto manifest = manifest_for(server.url("/demo.zip"), archive, c.version);
    manifest.project = c.project;
    if (!c.mac_entry) {
      manifest.client.win64 = manifest.client.mac;
      manifest.client.mac.reset();
    }
    auto result = install(manifest);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), c.expected);
  }
  EXPECT_TRUE(events().empty());
  EXPECT_FALSE(fs::exists(test.app_data()));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(InstallJob, DownloadFailuresEndTheJobWithHttpTexts) {
  const std::string cut_body(1000, 'x');
  struct Case {
    std::string name;
    std::string raw_reply;  // empty: the fixture server answers
    RawServer::After after;
    int status;            // for the fixture server
    std::string expected;  // "{url}" stands for the download address
  };
  const Case cases[] = {
      {"404", "", {}, 404, "http: HTTP status client error (404 Not Found) for url ({url})"},
      {"500",
       "",
       {},
       500,
       "http: HTTP status server error (500 Internal Server Error) for url ({url})"},
      {"own reason", "HTTP/1.1 503 Back Soon\r\nContent-Length: 0\r\n\r\n", RawServer::After::Close,
       0, "http: HTTP status server error (503 Back Soon) for url ({url})"},
      {"no reason", "HTTP/1.1 599 \r\nContent-Length: 0\r\n\r\n", RawServer::After::Close, 0,
       "http: HTTP status server error (599 <unknown status code>) for url ({url})"},
      {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + cut_body,
       RawServer::After::Close, 0, "http: request or response body error for url ({url})"},
      {"silent", "", RawServer::After::Hold, 0,
       "http: error sending request for url ({url}): timed out (nothing received for 1 s)"},
      {"silent after head", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", RawServer::After::Hold,
       0,
       "http: request or response body error for url ({url}): timed out (nothing received for 1 "
       "s)"},
  };
  auto archive = make_build("one");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp fresh;
    fresh.app->config.http = test.app->config.http;
    std::unique_ptr<RawServer> raw;
    std::string url;
    if (c.status != 0) {
      server.reply("/" + std::to_string(c.status), Reply::error(c.status));
      url = server.url("/" + std::to_string(c.status));
    } else {
      raw = std::make_unique<RawServer>(c.raw_reply, c.after);
      url = raw->url("/demo.zip");
    }
    auto result = download_and_install(*fresh.app, manifest_for(url, archive), "m");
    ASSERT_FALSE(result);
    std::string expected = c.expected;
    expected.replace(expected.find("{url}"), 5, url);
    EXPECT_EQ(result.error().display(), expected);

    auto seen = fresh.events->payloads("install-progress");
    EXPECT_EQ(seen.front(), event("download", 0, archive.size()));
    for (const auto& e : seen) EXPECT_EQ(e["phase"], "download");
    // A partial archive is only wasted space: none is kept.
    EXPECT_FALSE(fs::exists(fresh.app_data() / "cache/downloads/Demo_1.0.0_mac.zip"));
  }
}

TEST_F(InstallJob, DownloadThatTricklesFailsAsTooSlow) {
  auto archive = make_build("one");
  server.reply("/slow.zip", Reply::ok("", Framing::Trickle));
  auto result = install(manifest_for(server.url("/slow.zip"), archive));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "http: request or response body error for url (" +
                                          server.url("/slow.zip") +
                                          "): transfer too slow (under 1024 bytes/s for 1 s)");
  EXPECT_FALSE(fs::exists(versions()));
}

TEST_F(InstallJob, DigestComparisonForgivesCaseOnly) {
  auto archive = make_build("one");
  server.reply("/demo.zip", Reply::ok(archive));
  std::string digest = sha256_hex(archive);
  std::string upper = digest;
  std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return std::toupper(c); });
  struct Case {
    std::string manifest_digest;
    bool installs;
  };
  const Case cases[] = {{upper, true}, {digest + " ", false}, {sha256_hex("other"), false}};
  for (const auto& c : cases) {
    TestApp fresh;
    auto manifest = manifest_for(server.url("/demo.zip"), archive);
    manifest.client.mac->sha256 = c.manifest_digest;
    auto result = download_and_install(*fresh.app, manifest, "m");
    EXPECT_EQ(result.has_value(), c.installs) << c.manifest_digest;
    auto seen = fresh.events->payloads("install-progress");
    if (c.installs) continue;
    EXPECT_EQ(result.error().display(),
              "integrity: expected sha256 " + c.manifest_digest + ", got " + digest);
    EXPECT_EQ(seen.back(), kSuccessTail.front());  // "verify" 0/1 and nothing after it
    EXPECT_EQ(names_in(fresh.app_data() / "cache/downloads"), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(fresh.app_data() / "versions"));
  }
}

TEST_F(InstallJob, FailedUnpackKeepsTheWorkingInstall) {
  install_build("one", "1.0.0", "b1");
  const std::string state_before = read_text(state_file());
  struct Case {
    std::string name;
    std::string archive;
  };
  const Case cases[] = {
      {"corrupt", "PK\x03\x04" + random_bytes(5000)},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.reply("/bad.zip", Reply::ok(c.archive));
    auto result = install(manifest_for(server.url("/bad.zip"), c.archive, "1.0.0", "b2"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "install: extraction failed (exit Some(1))");
    EXPECT_EQ(events().back(), event("extract", 0, 1, "압축 해제 중"));
    EXPECT_EQ(read_text(state_file()), state_before);
    EXPECT_EQ(marker_of("1.0.0"), "one");
    EXPECT_TRUE(is_executable(versions() / "1.0.0/Demo.app/Contents/MacOS/demo"));
    EXPECT_EQ(names_in(versions()), std::vector<std::string>{"1.0.0"});
    EXPECT_EQ(names_in(cache()), std::vector<std::string>{});
  }
}

TEST_F(InstallJob, AFailureAfterTheDownloadStartedLeavesNoArchiveAndTheWorkingInstall) {
  install_build("one", "1.0.0", "b1");
  const std::string state_before = read_text(state_file());
  auto archive = make_build("two");
  server.reply("/two.zip", Reply::ok(archive));
  const std::string damaged = "PK\x03\x04" + random_bytes(5000);
  server.reply("/damaged.zip", Reply::ok(damaged));
  RawServer cut("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(1000, 'x'),
                RawServer::After::Close);
  struct Case {
    std::string name;
    std::string url;
    std::string served;        // what the manifest's digest is of
    std::string ditto_script;  // empty: the stand-in as it is
    std::string expected;
  };
  const Case cases[] = {
      {"cut connection", cut.url("/two.zip"), archive, "",
       "http: request or response body error for url (" + cut.url("/two.zip") + ")"},
      {"damaged zip", server.url("/damaged.zip"), damaged, "",
       "install: extraction failed (exit Some(1))"},
      {"ditto killed", server.url("/two.zip"), archive, "kill -KILL $$",
       "install: extraction failed (exit None)"},
      // The state becomes unwritable once the build is unpacked: the new build must not
      // stay in place under a state that names the old one.
      {"state unwritable", server.url("/two.zip"), archive,
       "{ditto} \"$@\" && rm -f '" + state_file().string() + "' && mkdir '" +
           state_file().string() + "'",
       "io: Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<ScriptedDitto> ditto;
    std::optional<ScopedPath> path;
    if (!c.ditto_script.empty()) {
      ditto.emplace(c.ditto_script);
      path.emplace(ditto->path_value());
    }
    auto result = install(manifest_for(c.url, c.served, "1.0.0", "b2"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), c.expected);
    EXPECT_EQ(names_in(cache()), std::vector<std::string>{});
    EXPECT_EQ(names_in(versions()), std::vector<std::string>{"1.0.0"});
    EXPECT_EQ(marker_of("1.0.0"), "one");
    if (fs::is_directory(state_file())) {
      fs::remove(state_file());
      write_text(state_file(), state_before);
    }
    EXPECT_EQ(read_text(state_file()), state_before);
  }
}

TEST_F(InstallJob, ExtractionReportsHowDittoEnded) {
  install_build("one", "1.0.0", "b1");
  const std::string state_before = read_text(state_file());
  auto archive = make_build("two");
  server.reply("/two.zip", Reply::ok(archive));
  TempDir bin;
  struct Case {
    std::string ditto_script;  // empty: no ditto on PATH
    std::string expected;
    std::string first_note;
  };
  const Case cases[] = {
      {"exit 3", "install: extraction failed (exit Some(3))", "archive: "},
      {"kill -KILL $$", "install: extraction failed (exit None)", "archive: "},
      {"", "io: No such file or directory (os error 2)",
       "ditto was not found on PATH (" + bin.path().string() + ")"},
  };
  for (const auto& c : cases) {
    fs::remove(bin.path() / "ditto");
    if (!c.ditto_script.empty()) {
      write_text(bin.path() / "ditto", "#!/bin/sh\n" + c.ditto_script + "\n");
      fs::permissions(bin.path() / "ditto", fs::perms(0755));
    }
    ScopedPath path(bin.path().string());
    auto result = install(manifest_for(server.url("/two.zip"), archive, "1.0.0", "b2"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), c.expected);
    ASSERT_FALSE(result.error().notes().empty());
    EXPECT_TRUE(result.error().notes().front().starts_with(c.first_note))
        << result.error().notes().front();
    EXPECT_EQ(read_text(state_file()), state_before);
    EXPECT_EQ(marker_of("1.0.0"), "one");
    EXPECT_EQ(names_in(versions()), std::vector<std::string>{"1.0.0"});
  }
}

#ifdef TAVON_DITTO
TEST_F(InstallJob, FullDiskWhileUnpackingFailsAndKeepsTheWorkingInstall) {
  // A full disk for ditto alone: a 256 KiB file system mounted over its destination, in a
  // mount namespace of its own (through a user namespace when not root).
  std::string unshare;
  for (const char* candidate : {"unshare -r -m", "unshare -m"}) {
    if (std::system((std::string(candidate) + " true > /dev/null 2>&1").c_str()) == 0) {
      unshare = candidate;
      break;
    }
  }
  if (unshare.empty()) {
    const char* ci = std::getenv("CI");
    if (ci && std::string(ci) == "true") FAIL() << "no mount namespace: unshare -m fails";
    GTEST_SKIP() << "no mount namespace: unshare -m fails";
  }
  install_build("one", "1.0.0", "b1");
  const std::string state_before = read_text(state_file());
  auto archive = make_build("two");  // its megabyte of noise does not fit
  server.reply("/two.zip", Reply::ok(archive));
  ScriptedDitto full_disk("exec " + unshare +
                          " sh -c 'mount -t tmpfs -o size=256k tmpfs \"$4\" && "
                          "exec {ditto} \"$@\"' sh \"$@\"");
  ScopedPath path(full_disk.path_value());

  auto result = install(manifest_for(server.url("/two.zip"), archive, "1.0.0", "b2"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "install: extraction failed (exit Some(1))");
  EXPECT_EQ(read_text(state_file()), state_before);
  EXPECT_EQ(marker_of("1.0.0"), "one");
  EXPECT_EQ(fs::file_size(versions() / "1.0.0/Demo.app/Contents/Resources/noise.bin"), 1u << 20);
  EXPECT_EQ(names_in(versions()), std::vector<std::string>{"1.0.0"});
}

TEST_F(InstallJob, NextInstallRemovesTheLeftoversOfAKilledOneAndNothingElse) {
  install_build("one", "1.0.0", "b1");
  // A launcher killed once ditto is done: its staging folder stays behind, full.
  auto archive = make_build("two");
  server.reply("/two.zip", Reply::ok(archive));
  ScriptedDitto killing("{ditto} \"$@\"\nkill -KILL $PPID");
  Json manifest = {
      {"project", "Demo"},
      {"channel", "dev"},
      {"latestVersion", "2.0.0"},
      {"buildId", "b2"},
      {"client",
       {{"mac",
         {{"downloadUrl", server.url("/two.zip")},
          {"sha256", sha256_hex(archive)},
          {"sizeBytes", archive.size()},
          {"executable", "Demo.app"}}}}},
      {"server", {{"name", "dev"}, {"host", "127.0.0.1"}, {"port", 7777}}},
  };
  Json call = {{"id", 1},
               {"cmd", "download_and_install"},
               {"args", {{"manifest", signed_for_this_build(manifest)}, {"manifestUrl", "m"}}}};
  write_text(scratch.path() / "calls", dump_compact(call).value() + "\n");
  std::string command = "HOME='" + test.home_dir.path().string() + "' PATH='" +
                        killing.path_value() + "' " TAVON_LAUNCHER_CLI " < '" +
                        (scratch.path() / "calls").string() + "' > /dev/null";
  EXPECT_NE(std::system(command.c_str()), 0);  // killed
  std::vector<std::string> killed_staging;
  for (const auto& name : names_in(versions())) {
    if (name.starts_with(".2.0.0.partial-")) killed_staging.push_back(name);
  }
  ASSERT_EQ(killed_staging.size(), 1u) << "the killed install left no staging folder";

  auto make_folder = [](const fs::path& folder) { write_text(folder / "file.txt", "x"); };
  make_folder(versions() / ".1.0.0.old-00000000000000ab");            // stale, of another version
  write_text(test.app_data() / "launcher.json.tmp-3735928559", "{");  // stale
  // Not the launcher's leftovers: another name, a link, one still held by a running install.
  make_folder(versions() / "mods");
  make_folder(versions() / ".1.0.0.partial-00000000000000zz");
  make_folder(versions() / ".partial-00000000000000ab");
  make_folder(scratch.path() / "outside");
  fs::create_directory_symlink(scratch.path() / "outside",
                               versions() / ".1.0.0.partial-00000000000000cd");
  make_folder(versions() / ".1.1.0.partial-00000000000000ef");
  auto held = lock_exclusively(versions() / ".1.1.0.partial-00000000000000ef");
  ASSERT_TRUE(held);
  write_text(test.app_data() / "launcher.json.tmp-12x", "{");

  install_build("three", "1.1.0", "b3");
  // The version the launcher installed goes after the update; a build renamed aside by a
  // launcher that left no record of it is kept, visibly; links, held folders and names
  // the launcher does not give stay as they are.
  EXPECT_EQ(names_in(versions()),
            (std::vector<std::string>{
                ".1.0.0.partial-00000000000000cd", ".1.0.0.partial-00000000000000zz",
                ".1.1.0.partial-00000000000000ef", ".partial-00000000000000ab", "1.0.0 (kept)",
                "1.1.0", "mods"}));
  EXPECT_EQ(read_text(versions() / "1.0.0 (kept)/file.txt"), "x");
  EXPECT_EQ(names_in(test.app_data()),
            (std::vector<std::string>{"cache", "install.lock", "launcher.json",
                                      "launcher.json.tmp-12x", "unpacked", "versions"}));
  EXPECT_EQ(read_text(scratch.path() / "outside/file.txt"), "x");
  EXPECT_EQ(marker_of("1.1.0"), "three");
}
#endif

TEST(RunDitto, ChildGetsOnlyTheStandardStreams) {
  // A descriptor without close-on-exec, as the window's libraries open some.
  constexpr int kLeaked = 200;
  ASSERT_EQ(::fcntl(kLeaked, F_GETFD), -1);
  int opened = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(opened, 0);
  ASSERT_EQ(::dup2(opened, kLeaked), kLeaked);
  ::close(opened);
  ScriptedDitto probe(
      "for fd in 0 1 2; do [ -e /dev/fd/$fd ] || exit 8; done\n"
      "for fd in 3 4 5 6 7 8 9 200; do [ -e /dev/fd/$fd ] && exit 9; done\n"
      "exit 0");
  ScopedPath path(probe.path_value());
  TempDir scratch;

  auto result = run_ditto(scratch.path() / "any.zip", scratch.path() / "dest");
  ::close(kLeaked);
  EXPECT_TRUE(result) << result.error().display();
}

TEST_F(InstallJob, UnpackedBuildHasNoSetIdBitsAndNothingOthersMayWrite) {
  using Type = ZipEntry::Type;
  auto archive_path = scratch.path() / "modes.zip";
  write_zip(archive_path, {
                              {"Demo.app", Type::Folder, "", 01777},
                              {"Demo.app/game", Type::File, "#!/bin/sh\n", 04755},
                              {"Demo.app/helper", Type::File, "#!/bin/sh\n", 02775},
                              {"shared.txt", Type::File, "x", 0666},
                              {"group.txt", Type::File, "x", 0620},
                              {"open", Type::Folder, "", 0777},
                              {"open/inner.txt", Type::File, "x", 0646},
                              {"plain.txt", Type::File, "x", 0644},
                              {"link", Type::Link, "plain.txt", 0777},
                          });
  auto archive = read_text(archive_path);
  server.reply("/modes.zip", Reply::ok(archive));
  auto installed = install(manifest_for(server.url("/modes.zip"), archive));
  ASSERT_TRUE(installed) << installed.error().display();
  struct Case {
    std::string name;
    unsigned mode;
  };
  const Case cases[] = {
      {"Demo.app", 0755},  {"Demo.app/game", 0755}, {"Demo.app/helper", 0755}, {"shared.txt", 0644},
      {"group.txt", 0600}, {"open", 0755},          {"open/inner.txt", 0644},  {"plain.txt", 0644},
  };
  for (const auto& c : cases) {
    struct stat info {};
    ASSERT_EQ(::lstat((versions() / "1.0.0" / c.name).c_str(), &info), 0) << c.name;
    EXPECT_EQ(info.st_mode & 07777, c.mode) << c.name;
  }
  EXPECT_EQ(fs::read_symlink(versions() / "1.0.0/link"), "plain.txt");
}

TEST_F(InstallJob, TwinEntryNamesAreRefusedBeforeAnythingIsUnpacked) {
  install_build("one", "1.0.0", "b1");
  const std::string state_before = read_text(state_file());
  auto ran = scratch.path() / "ditto-ran";
  ScriptedDitto ditto("touch '" + ran.string() + "'; exec {ditto} \"$@\"");
  ScopedPath path(ditto.path_value());
  auto files = [](std::vector<std::string> names) {
    std::vector<ZipEntry> entries;
    for (auto& name : names) entries.push_back({std::move(name), ZipEntry::Type::File, "x"});
    return entries;
  };
  auto twins = [](const std::string& a, const std::string& b) {
    return "install: archive refused: the entries " + a + " and " + b + " would be the same file";
  };
  struct Case {
    std::vector<ZipEntry> entries;
    std::string expected;
  };
  const Case cases[] = {
      {files({"Data.txt", "data.txt"}), twins("Data.txt", "data.txt")},
      {files({"caf\u00e9.txt", "cafe\u0301.txt"}), twins("caf\u00e9.txt", "cafe\u0301.txt")},
      {files({"\u00c9T\u00c9.txt", "e\u0301te\u0301.txt"}),
       twins("\u00c9T\u00c9.txt", "e\u0301te\u0301.txt")},
      {files({"\ud55c.txt", "\u1112\u1161\u11ab.txt"}),
       twins("\ud55c.txt", "\u1112\u1161\u11ab.txt")},
      {files({"Maps/a.txt", "maps/b.txt"}), twins("Maps", "maps")},
      {files({"a/b.txt", "./a//b.txt"}),
       "install: archive refused: the entry a/b.txt is in the archive twice"},
      {{{"Data", ZipEntry::Type::Folder, ""}, {"DATA", ZipEntry::Type::Link, "Data"}},
       twins("Data", "DATA")},
  };
  for (const auto& c : cases) {
    auto archive_path = scratch.path() / "twins.zip";
    write_zip(archive_path, c.entries);
    auto archive = read_text(archive_path);
    server.reply("/twins.zip", Reply::ok(archive));
    auto result = install(manifest_for(server.url("/twins.zip"), archive, "1.0.0", "b2"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), c.expected);
    EXPECT_FALSE(fs::exists(ran));
    EXPECT_EQ(names_in(versions()), std::vector<std::string>{"1.0.0"});
    EXPECT_EQ(marker_of("1.0.0"), "one");
    EXPECT_EQ(read_text(state_file()), state_before);
  }
}

// The unpacker writes the names of the local headers and of their Unicode Path fields, and
// may take those of the central directory's: every one of them must be the checked name.
TEST_F(InstallJob, EntriesNamedOtherwiseByAnyHeaderAreRefusedBeforeAnythingIsUnpacked) {
  install_build("one", "1.0.0", "b1");
  const std::string state_before = read_text(state_file());
  auto ran = scratch.path() / "ditto-ran";
  ScriptedDitto ditto("touch '" + ran.string() + "'; exec {ditto} \"$@\"");
  ScopedPath path(ditto.path_value());
  const std::string refused = "install: archive refused: ";
  auto local_path = [](const std::string& name, const std::string& header_name) {
    StoredEntry entry{"Demo.app/" + header_name};
    entry.local_extra = unicode_path_field("Demo.app/" + name, entry.name);
    return entry;
  };
  auto central_path = [](const std::string& name, const std::string& header_name) {
    StoredEntry entry{"Demo.app/" + header_name};
    entry.central_extra = unicode_path_field("Demo.app/" + name, entry.name);
    return entry;
  };
  StoredEntry wrong_crc = local_path("a.txt", "b.txt");
  wrong_crc.local_extra = unicode_path_field("Demo.app/a.txt", "something else");
  StoredEntry short_field{"Demo.app/b.txt"};
  short_field.local_extra = unicode_path_field("", "").substr(0, 6);
  short_field.local_extra[2] = 2;  // its stated size: two bytes, no name
  StoredEntry misplaced{"Demo.app/b.txt"};
  misplaced.local_offset = 5;
  StoredEntry agreeing = local_path("a.txt", "a.txt");
  agreeing.central_extra = agreeing.local_extra;
  struct Case {
    std::string name;
    std::vector<StoredEntry> entries;
    std::string expected;  // "" when it installs
  };
  const Case cases[] = {
      {"two local headers of one name under two central names",
       {{"Demo.app/a.txt", "Demo.app/data.txt", "A"}, {"Demo.app/b.txt", "Demo.app/data.txt", "B"}},
       refused + "the entry Demo.app/a.txt is named Demo.app/data.txt in its local header"},
      {"local twins",
       {{"Demo.app/x.txt", "Demo.app/Data.txt"}, {"Demo.app/y.txt", "Demo.app/data.txt"}},
       refused + "the entry Demo.app/x.txt is named Demo.app/Data.txt in its local header"},
      {"a local Unicode Path field naming another entry",
       {{"Demo.app/a.txt"}, local_path("a.txt", "b.txt")},
       refused + "the entry Demo.app/b.txt is named Demo.app/a.txt in a Unicode Path field of "
                 "its local header"},
      // libarchive ignores the field when its checksum is not the header name's; another
      // unpacker need not.
      {"a local Unicode Path field with a wrong checksum",
       {{"Demo.app/a.txt"}, wrong_crc},
       refused + "the entry Demo.app/b.txt is named Demo.app/a.txt in a Unicode Path field of "
                 "its local header"},
      {"a central Unicode Path field naming another entry",
       {{"Demo.app/a.txt"}, central_path("a.txt", "b.txt")},
       refused + "the entry Demo.app/b.txt is named Demo.app/a.txt in a Unicode Path field of "
                 "its central header"},
      {"a Unicode Path field too short for a name",
       {{"Demo.app/a.txt"}, short_field},
       refused + "the entry Demo.app/b.txt has a damaged Unicode Path field in its local header"},
      {"no local header where the directory says",
       {{"Demo.app/a.txt"}, misplaced},
       refused + "the local header of the entry Demo.app/b.txt cannot be read (no local header "
                 "at offset 5)"},
      // libarchive reads "\" as a separator in a name without "/".
      {"a backslash for a slash",
       {{"Demo.app\\a.txt", std::nullopt, "A"}, {"Demo.app/a.txt"}},
       refused + "the entry Demo.app/a.txt is in the archive twice"},
      {"headers that agree, in zip64 too",
       {agreeing, {"Demo.app/b.txt", {}, "B", {}, {}, {}, true}},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto archive = stored_zip(c.entries);
    server.reply("/named.zip", Reply::ok(archive));
    auto result = install(manifest_for(server.url("/named.zip"), archive, "1.0.0", "b2"));
    if (c.expected.empty()) {
      ASSERT_TRUE(result) << result.error().display();
      EXPECT_EQ(read_text(versions() / "1.0.0/Demo.app/a.txt"), "x");
      EXPECT_EQ(read_text(versions() / "1.0.0/Demo.app/b.txt"), "B");
      continue;
    }
    if (result) {
      ADD_FAILURE() << "installed";
      continue;
    }
    EXPECT_EQ(result.error().display(), c.expected);
    EXPECT_FALSE(fs::exists(ran));
    EXPECT_EQ(names_in(versions()), std::vector<std::string>{"1.0.0"});
    EXPECT_EQ(marker_of("1.0.0"), "one");
    EXPECT_EQ(read_text(state_file()), state_before);
  }
}

// Sizes no disk has: the figure needed stops at 2^64-1 rather than wrap to a small one.
TEST_F(InstallJob, RoomIsCheckedBeforeTheDownloadAndBeforeTheUnpack) {
  install_build("one", "1.0.0", "b1");
  const std::string state_before = read_text(state_file());
  constexpr std::uint64_t kMost = UINT64_MAX;
  auto claiming = [](std::vector<std::uint64_t> sizes) {
    std::vector<StoredEntry> entries;
    for (auto size : sizes) {
      entries.push_back({"Demo.app/" + std::to_string(entries.size())});
      entries.back().stated_size = size;
      entries.back().zip64 = true;
    }
    return stored_zip(entries);
  };
  struct Case {
    std::string name;
    std::string archive;
    std::optional<std::uint64_t> size_bytes;  // the manifest's; the archive's when none
    std::string expected_start;
    std::string note;
  };
  const std::string needed = " (18446744073.71 GB needed, ";
  const Case cases[] = {
      {"sizeBytes 2^64-1", make_build("two"), kMost,
       "io: not enough disk space for the download" + needed,
       "downloading into: " + cache().string()},
      {"an entry of 2^64-1 bytes", claiming({kMost}), std::nullopt,
       "io: not enough disk space for the unpacked build" + needed,
       "unpacking into: " + versions().string()},
      {"entries whose sizes add up beyond 2^64", claiming({1ull << 63, 1ull << 63, 1}),
       std::nullopt, "io: not enough disk space for the unpacked build" + needed,
       "unpacking into: " + versions().string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.reply("/big.zip", Reply::ok(c.archive));
    auto manifest = manifest_for(server.url("/big.zip"), c.archive, "1.0.0", "b2");
    if (c.size_bytes) manifest.client.mac->size_bytes = *c.size_bytes;
    auto result = install(manifest);
    if (result) {
      ADD_FAILURE() << "installed";
      continue;
    }
    auto text = result.error().display();
    EXPECT_TRUE(text.starts_with(c.expected_start) && text.ends_with(" free)")) << text;
    EXPECT_EQ(result.error().notes(), std::vector<std::string>{c.note});
    EXPECT_EQ(names_in(versions()), std::vector<std::string>{"1.0.0"});
    EXPECT_EQ(read_text(state_file()), state_before);
  }
}

TEST_F(InstallJob, ReinstallReplacesTheVersionFolderAndUpdateRemovesOtherVersions) {
  install_build("one", "1.0.0", "b1");
  install_build("two", "1.0.0", "b2");
  EXPECT_EQ(marker_of("1.0.0"), "two");
  EXPECT_FALSE(fs::exists(versions() / "1.0.0/only-one.txt"));
  EXPECT_EQ(read_install_state(*test.app).value()->installed_build_id, "b2");

  // Each update would otherwise leave a whole build behind.
  for (const auto& [marker, version] : {std::pair{"three", "1.0.1"}, std::pair{"four", "1.0.2"}}) {
    install_build(marker, version, std::string("b-") + marker);
    EXPECT_EQ(names_in(versions()), std::vector<std::string>{version});
    EXPECT_EQ(marker_of(version), marker);
    auto state = read_install_state(*test.app).value();
    EXPECT_EQ(state->install_path, versions() / version);
    EXPECT_EQ(state->installed_version, version);
  }
}

// Every path below the folder, folders included, without following links.
std::vector<std::string> tree_of(const fs::path& folder) {
  std::vector<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    paths.push_back(entry.path().lexically_relative(folder).string());
  }
  std::ranges::sort(paths);
  return paths;
}

TEST_F(InstallJob, WhatTheGameAndThePlayerWroteSurvivesAnUpdateAndAReinstall) {
  struct Case {
    std::string name;
    std::string version;     // of the second build
    std::string kept_there;  // where what clashes stays
  };
  const Case cases[] = {
      {"update", "1.1.0", "1.0.0"},
      {"same version", "1.0.0", "1.0.0 (kept)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(test.app_data());
    install_build("one", "1.0.0", "b1");
    // What a game does while it runs: a save in a folder of its own, a log beside its
    // resources, a setting rewritten in place; and a player's edit of a file the new build
    // ships too.
    auto old = versions() / "1.0.0";
    write_text(old / "Demo.app/Contents/Saves/slot1.sav", "level 7");
    write_text(old / "Demo.app/Contents/Resources/game.log", "started\n");
    write_text(old / "only-one.txt", "volume=3");
    write_text(old / "Demo.app/Contents/Resources/version.txt", "one, edited");

    install_build("two", c.version, "b2");
    auto now = versions() / c.version;
    EXPECT_EQ(marker_of(c.version), "two");
    EXPECT_EQ(read_text(now / "Demo.app/Contents/Saves/slot1.sav"), "level 7");
    EXPECT_EQ(read_text(now / "Demo.app/Contents/Resources/game.log"), "started\n");
    EXPECT_EQ(read_text(now / "only-one.txt"), "volume=3");
    std::vector<std::string> holding{c.version, c.kept_there};
    std::ranges::sort(holding);
    EXPECT_EQ(names_in(versions()), holding);
    // Of the old build only the edit stays, the new build having its own file there.
    EXPECT_EQ(
        tree_of(versions() / c.kept_there),
        (std::vector<std::string>{"Demo.app", "Demo.app/Contents", "Demo.app/Contents/Resources",
                                  "Demo.app/Contents/Resources/version.txt"}));
    EXPECT_EQ(read_text(versions() / c.kept_there / "Demo.app/Contents/Resources/version.txt"),
              "one, edited");
  }
}

TEST_F(InstallJob, AnOldInstallWithoutARecordOfWhatWasUnpackedIsLeftWhole) {
  install_build("one", "1.0.0", "b1");
  fs::remove_all(test.app_data() / "unpacked");  // as a launcher that kept none left it
  install_build("two", "1.0.0", "b2");
  EXPECT_EQ(marker_of("1.0.0"), "two");
  EXPECT_EQ(marker_of("1.0.0 (kept)"), "one");
  EXPECT_TRUE(fs::exists(versions() / "1.0.0 (kept)/Demo.app/Contents/Resources/noise.bin"));
}

TEST_F(InstallJob, RemovalGoesThroughNoLinkAndLeavesWhatThePlayerPutThere) {
  auto shared = scratch.path() / "shared";
  auto photos = scratch.path() / "photos";
  struct Case {
    std::string name;
    std::function<void()> prepare;
    fs::path watched;                  // a folder that must lose nothing it held
    std::vector<std::string> holding;  // what the versions folder holds after the update
  };
  auto fill = [](const fs::path& folder, const std::vector<std::string>& files) {
    for (const auto& file : files) write_text(folder / file, "mine: " + file);
  };
  const Case cases[] = {
      {"a player's folders in versions",
       [&] {
         fill(versions(), {"My saves/save.dat", "0.9.0/Demo.app/old.txt"});
       },
       versions() / "My saves",
       {"0.9.0", "1.1.0", "My saves"}},
      {"versions is a link to a shared folder",
       [&] {
         fill(shared,
              {"OtherGame/save.dat", "0.5.0/readme.txt", ".0.1.partial-00000000000000ab/work.txt"});
         fs::create_directories(versions().parent_path());
         fs::create_directory_symlink(shared, versions());
       },
       shared / "OtherGame",
       // Nothing is deleted through the link, not even the launcher's own old version.
       {".0.1.partial-00000000000000ab", "0.5.0", "1.0.0", "1.1.0", "OtherGame"}},
      {"downloads is a link to a folder of photos",
       [&] {
         fill(photos, {"trip.zip", "Holiday_2024_mac.zip"});
         fs::create_directories(cache().parent_path());
         fs::create_directory_symlink(photos, cache());
       },
       photos,
       {"1.1.0"}},
      {"cache is a link to a folder of photos",
       [&] {
         fill(photos, {"trip.zip", "Holiday_2024_mac.zip"});
         fs::create_directories(test.app_data());
         fs::create_directory_symlink(photos, test.app_data() / "cache");
       },
       photos,
       {"1.1.0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(test.app_data());
    fs::remove_all(shared);
    fs::remove_all(photos);
    c.prepare();
    std::map<std::string, std::string> before;
    for (const auto& path : tree_of(c.watched)) before[path] = read_text(c.watched / path);

    install_build("one", "1.0.0", "b1");  // a first install removes nothing
    install_build("two", "1.1.0", "b2");  // an update removes only the launcher's
    for (const auto& [path, content] : before) {
      EXPECT_TRUE(fs::exists(fs::symlink_status(c.watched / path))) << path;
      EXPECT_EQ(read_text(c.watched / path), content) << path;
    }
    EXPECT_EQ(names_in(versions()), c.holding);
  }
}

TEST_F(InstallJob, TheSweepRemovesOnlyTheLaunchersOwnArchives) {
  // Left by killed installs, and a file of a name the launcher never gives.
  write_text(cache() / "Demo_0.9.0_mac.zip", "partial");
  write_text(cache() / "Other_2.0_mac.zip", "partial");
  write_text(cache() / "notes.zip", "mine");
  fs::create_directory_symlink(scratch.path(), cache() / "Linked_1.0_mac.zip");
  install_build("one", "1.0.0", "b1");
  EXPECT_EQ(names_in(cache()), (std::vector<std::string>{"Linked_1.0_mac.zip", "notes.zip"}));
}

TEST_F(InstallJob, HostWithoutExtractionLeavesTheInstalledBuild) {
  install_build("one", "1.0.0", "b1");
  test.app->config.platform_key = "win64";
  auto archive = make_build("two");
  server.reply("/two.zip", Reply::ok(archive));
  auto manifest = manifest_for(server.url("/two.zip"), archive);
  manifest.client.win64 = manifest.client.mac;

  auto result = install(manifest);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(),
            "install: extract not implemented for platform win64 on this host");
  EXPECT_EQ(events().back(), event("extract", 0, 1, "압축 해제 중"));
  EXPECT_EQ(marker_of("1.0.0"), "one");
  EXPECT_EQ(names_in(cache()), std::vector<std::string>{});
}

TEST_F(InstallJob, DownloadsOverHttpsTrustingTheConfiguredAuthority) {
  auto authority = make_test_authority(scratch.path());
  FixtureServer secure(&authority);
  auto archive = make_build("one");
  secure.reply("/demo.zip", Reply::ok(archive));
  auto manifest = manifest_for(secure.url("/demo.zip"), archive);

  auto untrusted = install(manifest);
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().display(),
            "http: error sending request for url (" + secure.url("/demo.zip") + ")");

  test.app->config.http.extra_ca_file = authority.ca_cert.string();
  auto trusted = install(manifest);
  ASSERT_TRUE(trusted) << trusted.error().display();
  EXPECT_EQ(marker_of("1.0.0"), "one");
}

}  // namespace
}  // namespace tavon::test
