/*
 * Publishes the demo build into a folder served over HTTP, installs it through the launcher's
 * command line and starts it twice, as a guest and then after a login. The manifest handed to the
 * install call is the one fetched from the server, so publishing, serving, downloading and
 * unpacking are checked as one chain. The installed tree is compared with the build folder, and
 * what the game was given is read back from its log, which grows with each start.
 */
#include <gtest/gtest.h>

#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <thread>

#include "support/archives.hpp"
#include "support/release_kit.hpp"

namespace tavon {
namespace {

namespace fs = std::filesystem;

// What an unpacked tree must keep: each entry's type, permission bits, link target and
// content, by relative path.
std::map<std::string, std::string> describe_tree(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat info {};
    // lstat describes a symbolic link itself, where stat would follow it and hide a link that had
    // been unpacked as a plain file.
    lstat(entry.path().c_str(), &info);
    auto& text = tree[entry.path().lexically_relative(root).string()];
    // The mask keeps the setuid, setgid and sticky bits along with the permissions. The number is
    // written in decimal, so 0755 appears as 493 on both sides of the comparison.
    text = std::to_string(info.st_mode & 07777);
    if (S_ISLNK(info.st_mode)) text += " link " + fs::read_symlink(entry.path()).string();
    if (S_ISREG(info.st_mode)) text += " file " + test::sha256_hex(test::read_text(entry.path()));
    if (S_ISDIR(info.st_mode)) text += " folder";
  }
  return tree;
}

// The Demo's log lines after the timestamp, once it has logged `launches` starts.
std::vector<std::string> wait_for_demo_log(const fs::path& log, std::ptrdiff_t launches) {
  // 200 tries 25 ms apart wait about five seconds; the empty result after that fails the caller's
  // check on the number of lines.
  for (int tries = 0; tries < 200; ++tries) {
    auto text = test::read_text(log);
    std::vector<std::string> lines;
    // Takes only lines that end in a newline, so one still being written is left for the next try.
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1) {
      auto line = text.substr(start, end - start);
      lines.push_back(line.substr(line.find(' ') + 1));
    }
    // `cwd` is the last line a start logs, so counting these lines shows how many starts have
    // logged in full.
    if (std::ranges::count_if(lines, [](const auto& l) { return l.starts_with("cwd "); }) >=
        launches) {
      return lines;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return {};
}

// Started games outlive the launcher; the test ends them.
struct StopGames {
  std::vector<std::string> log_lines;
  ~StopGames() {
    for (const auto& line : log_lines) {
      // The prefix is 12 characters long, so substr(12) begins at the process number.
      if (line.starts_with("started pid ")) ::kill(std::stoi(line.substr(12)), SIGTERM);
    }
  }
};

TEST(ReleaseEndToEndTest, PublishedDemoInstallsFromTheDevServerAndLaunchesWithBothTicketKinds) {
  test::TempDir dir;
  auto release = dir.path() / "release";
  fs::create_directories(release);
  test::DevServer server(release);
  ASSERT_NE(server.port(), 0);
  auto published = test::publish_demo(server);
  ASSERT_EQ(published.exit_code, 0) << published.err;

  // What the page fetches, and the archive it names, as served.
  httplib::Client client("127.0.0.1", server.port());
  auto manifest_reply = client.Get("/manifest/morvek-dev.json");
  ASSERT_TRUE(manifest_reply && manifest_reply->status == 200);
  auto manifest = Json::parse(manifest_reply->body);
  auto mac = manifest["client"]["mac"];
  // Cuts the server's base URL off the absolute download URL, leaving the path the HTTP client
  // needs.
  auto archive_path = mac["downloadUrl"].get<std::string>().substr(server.base_url().size());
  auto archive = client.Get(archive_path);
  ASSERT_TRUE(archive && archive->status == 200);
  EXPECT_EQ(mac["sha256"], test::sha256_hex(archive->body));
  EXPECT_EQ(mac["sizeBytes"], archive->body.size());

  test::TempDir home;
  test::LauncherCli cli(home.path(), server.base_url());
  auto installed = cli.call(
      "download_and_install",
      {{"manifest", manifest}, {"manifestUrl", server.base_url() + "/manifest/morvek-dev.json"}});
  ASSERT_EQ(installed["ok"], true) << installed.dump();
  fs::path install_path = installed["value"]["installPath"].get<std::string>();
  EXPECT_EQ(describe_tree(install_path), describe_tree(TAVON_DEMO_BUILD));

  StopGames games;
  EXPECT_EQ(cli.call("launch_game"), (Json{{"id", 2}, {"ok", true}, {"value", nullptr}}));
  games.log_lines = wait_for_demo_log(install_path / "demo.log", 1);
  auto server_line = "server 127.0.0.1:" + std::to_string(server.port());
  ASSERT_EQ(games.log_lines.size(), 4u);
  EXPECT_EQ(std::vector(games.log_lines.begin() + 1, games.log_lines.end()),
            (std::vector<std::string>{"ticket guest", server_line, "cwd /"}));

  EXPECT_EQ(cli.call("auth_login", {{"username", "demo"}, {"password", "tavon-demo"}})["value"],
            "demo");
  EXPECT_EQ(cli.call("launch_game")["ok"], true);
  games.log_lines = wait_for_demo_log(install_path / "demo.log", 2);
  // Both starts are in the log: indexes 0 to 3 belong to the first, 4 opens the second, and 5 to 7
  // are compared below.
  ASSERT_EQ(games.log_lines.size(), 8u);
  EXPECT_EQ(std::vector(games.log_lines.begin() + 5, games.log_lines.end()),
            (std::vector<std::string>{"ticket server", server_line, "cwd /"}));
  EXPECT_NE(server.log().find("POST /auth/ticket 200"), std::string::npos);
}

}  // namespace
}  // namespace tavon
