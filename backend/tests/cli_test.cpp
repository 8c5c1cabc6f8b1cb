#include <gtest/gtest.h>

#include <cstdio>

#include "json.hpp"
#include "support/fixtures.hpp"

namespace tavon {
namespace {

// Runs launcher-cli with HOME set to `home`, feeding it `input`; gives its output lines.
std::vector<Json> run_cli(const std::filesystem::path& home, const std::string& input) {
  test::TempDir scratch;
  auto input_file = scratch.path() / "in";
  test::write_text(input_file, input);
  std::string command = "HOME='" + home.string() + "' " TAVON_LAUNCHER_CLI " < '" +
                        input_file.string() + "'";
  std::vector<Json> lines;
  FILE* pipe = popen(command.c_str(), "r");
  char buffer[65536];
  while (pipe && fgets(buffer, sizeof buffer, pipe)) lines.push_back(Json::parse(buffer));
  EXPECT_EQ(pipe ? pclose(pipe) : -1, 0);
  return lines;
}

Json reply_for(const std::vector<Json>& lines, int id) {
  for (const auto& line : lines) {
    if (line.contains("id") && line["id"] == id) return line;
  }
  return nullptr;
}

TEST(LauncherCliTest, ScenarioOfANewUser) {
  test::TempDir home;
  auto game = home.path() / "game";
  std::filesystem::create_directories(game);
  std::string state = R"({"channel":"dev","manifestUrl":"u","installedVersion":"1.0",)"
                      R"("installedBuildId":"42","installedAt":"2025-01-01T09:00:00+09:00",)"
                      R"("installPath":")" + game.string() + R"(","executable":"Demo.app"})";
  auto lines = run_cli(home.path(),
                       "{\"id\":1,\"cmd\":\"current_platform_cmd\"}\n"
                       "{\"id\":2,\"cmd\":\"Current_platform_cmd\"}\n"
                       "not json\n"
                       "{\"id\":3}\n"
                       "{\"id\":4,\"cmd\":\"download_and_install\",\"args\":{\"manifest\":{},\"manifest_url\":\"u\"}}\n"
                       "{\"id\":5,\"cmd\":\"write_install_state\",\"args\":{\"state\":" + state + "}}\n");
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(reply_for(lines, 1), Json::parse(R"({"id":1,"ok":true,"value":"mac"})"));
  EXPECT_EQ(reply_for(lines, 2)["error"], "command Current_platform_cmd not found");
  EXPECT_EQ(reply_for(lines, 3)["ok"], false);
  EXPECT_EQ(reply_for(lines, 4)["error"],
            "invalid args `manifest` for command `download_and_install`: missing field `project`");
  EXPECT_EQ(reply_for(lines, 5), Json::parse(R"({"id":5,"ok":true,"value":null})"));
  int unknown_id_replies = 0;
  for (const auto& line : lines) unknown_id_replies += line["id"].is_null() && !line["ok"].get<bool>();
  EXPECT_EQ(unknown_id_replies, 1);

  auto read = run_cli(home.path(), "{\"id\":\"r\",\"cmd\":\"read_install_state\"}\n");
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0]["value"]["installedAt"], "2025-01-01T00:00:00Z");
  auto file = test::read_text(home.path() / "Library/Application Support/com.tavon.launcher/launcher.json");
  EXPECT_TRUE(file.starts_with("{\n  \"channel\": \"dev\",\n"));
  EXPECT_TRUE(file.ends_with("\n  \"lastError\": null\n}"));
}

}  // namespace
}  // namespace tavon
