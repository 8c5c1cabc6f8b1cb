#include <gtest/gtest.h>

#include <httplib.h>

#include "json.hpp"
#include "support/release_kit.hpp"

namespace tavon {
namespace {

namespace fs = std::filesystem;

bool is_token(const Json& value) {
  return value.is_string() && value.get<std::string>().size() == 64 &&
         value.get<std::string>().find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(DevServerTest, SignsInWithTheUsersFileAndHandsOutTickets) {
  test::TempDir root;
  test::DevServer server(root.path());
  ASSERT_NE(server.port(), 0);
  httplib::Client client("127.0.0.1", server.port());
  auto login = [&](const std::string& body) {
    return client.Post("/auth/login", body, "application/json");
  };
  auto ticket = [&](const httplib::Headers& headers) {
    return client.Post("/auth/ticket", headers, "", "");
  };

  auto first = login(R"({"password":"tavon-demo","username":"demo"})");
  ASSERT_TRUE(first);
  ASSERT_EQ(first->status, 200);
  auto session = Json::parse(first->body);
  EXPECT_EQ(session["username"], "demo");
  EXPECT_TRUE(is_token(session["session"]));
  auto second = Json::parse(login(R"({"password":"tavon-demo","username":"demo"})")->body);
  EXPECT_NE(second["session"], session["session"]);

  EXPECT_EQ(login(R"({"password":"tavon-dem","username":"demo"})")->status, 401);
  EXPECT_EQ(login(R"({"password":"tavon-demo","username":"Demo"})")->status, 401);
  EXPECT_EQ(login(R"({"username":"demo"})")->status, 400);

  auto bearer = "Bearer " + session["session"].get<std::string>();
  auto granted = ticket({{"Authorization", bearer}});
  ASSERT_TRUE(granted);
  ASSERT_EQ(granted->status, 200);
  auto issued = Json::parse(granted->body)["ticket"];
  EXPECT_TRUE(is_token(issued));
  EXPECT_NE(Json::parse(ticket({{"Authorization", bearer}})->body)["ticket"], issued);
  for (const httplib::Headers& refused : std::vector<httplib::Headers>{
           {},
           {{"Authorization", bearer + "0"}},
           {{"Authorization", "bearer " + session["session"].get<std::string>()}}}) {
    EXPECT_EQ(ticket(refused)->status, 401);
  }

  // The log names requests, never what was in them.
  auto log = server.log();
  EXPECT_NE(log.find("POST /auth/login 200"), std::string::npos) << log;
  for (const std::string& secret :
       {std::string("tavon-demo"), session["session"].get<std::string>(),
        issued.get<std::string>()}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
}

TEST(DevServerTest, ServesReleaseFilesToAnyOriginAndNothingElse) {
  test::TempDir dir;
  auto root = dir.path() / "release";
  test::write_text(root / "manifest/morvek-dev.json", R"({"project":"Demo"})");
  test::write_text(root / "builds/.Demo_1.0_mac.zip.Ab12Cd", "half written");
  test::write_text(dir.path() / "secret.txt", "outside");
  fs::create_symlink(dir.path() / "secret.txt", root / "builds/link.txt");
  test::DevServer server(root);
  httplib::Client client("127.0.0.1", server.port());

  auto manifest = client.Get("/manifest/morvek-dev.json", {{"Origin", "tavon://localhost"}});
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->status, 200);
  EXPECT_EQ(manifest->body, R"({"project":"Demo"})");
  EXPECT_EQ(manifest->get_header_value("Content-Length"), "18");
  EXPECT_EQ(manifest->get_header_value("Access-Control-Allow-Origin"), "*");

  for (const char* path :
       {"/../secret.txt", "/builds/../../secret.txt", "/builds/%2e%2e/%2e%2e/secret.txt",
        "/builds/link.txt", "/builds", "/builds/", "/builds/.Demo_1.0_mac.zip.Ab12Cd",
        "/manifest/./morvek-dev.json"}) {
    auto refused = client.Get(path);
    ASSERT_TRUE(refused) << path;
    EXPECT_EQ(refused->status, 404) << path;
    EXPECT_EQ(refused->body.find("outside"), std::string::npos) << path;
  }

  auto preflight =
      client.Options("/manifest/morvek-dev.json",
                     {{"Origin", "tavon://localhost"}, {"Access-Control-Request-Method", "GET"}});
  ASSERT_TRUE(preflight);
  EXPECT_EQ(preflight->status, 204);
  EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Origin"), "*");
  EXPECT_NE(preflight->get_header_value("Access-Control-Allow-Methods").find("GET"),
            std::string::npos);
  // Only the launcher's native side signs in; no page may.
  auto login =
      client.Post("/auth/login", {{"Origin", "tavon://localhost"}}, "{}", "application/json");
  ASSERT_TRUE(login);
  EXPECT_FALSE(login->has_header("Access-Control-Allow-Origin"));
}

}  // namespace
}  // namespace tavon
