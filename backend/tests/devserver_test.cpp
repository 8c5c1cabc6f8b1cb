/*
 * Runs the development server on loopback and checks what a client gets from it: sign-in and
 * tickets, release files, size and time limits, port handling and shutdown. Most requests go
 * through an httplib client, while the raw Connection sends what such a client would not, such as
 * half a header or a chunked body whose reply is read during sending. Each test makes its own
 * folder and server, so sessions and counts of failed sign-ins do not carry over. The folder is
 * declared before the server and therefore outlives it.
 */
#include <gtest/gtest.h>

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "json.hpp"
#include "support/release_kit.hpp"

namespace tavon {
namespace {

namespace fs = std::filesystem;

// A connected loopback socket, closed on destruction; -1 when the connection failed.
struct Connection {
  // Close-on-exec keeps the socket out of processes started while it is open. An inherited copy
  // would hold the connection open after this object closed its own.
  explicit Connection(int port) : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // If socket() failed, fd is already -1 and connect fails too, so both failures end in the same
    // state.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ~Connection() {
    if (fd >= 0) ::close(fd);
  }
  // A copy would close the same descriptor a second time. Declaring this also removes the implicit
  // move, which is why a vector of connections has to hold pointers.
  Connection(const Connection&) = delete;

  // Without MSG_NOSIGNAL, writing to a connection the server has closed would raise SIGPIPE and
  // end the whole test program. Here it returns false, as does a send that takes only part of the
  // text.
  bool send(std::string_view text) const {
    return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }
  // Whether the server has closed the connection, waiting for it at most `seconds`.
  bool closed_by_server(int seconds) const {
    // The timeout is set on the socket and applies to each recv, so arriving bytes start a new
    // wait.
    timeval limit{seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char byte;
    ssize_t got;
    // Whatever the server still sends, such as an error reply, is read and dropped, since the end
    // of the stream comes only after it.
    while ((got = ::recv(fd, &byte, 1, 0)) > 0) {
    }
    // Zero is an orderly close. A reset counts too, because a server that closes with unread input
    // may cause one. A timeout leaves EAGAIN in errno and gives false.
    return got == 0 || errno == ECONNRESET;
  }

  int fd;
};

// Sends a request whose body is chunked, 4 KiB a chunk, while reading the status of the
// reply: a server that refuses the body may answer and close before it is all sent.
int status_of_chunked_request(int port, const std::string& head, const std::string& body) {
  Connection connection(port);
  // The thread borrows the connection, head and body by reference, so it must be joined before
  // this function returns. It gives up at the first failed send, which is expected when the body
  // is refused.
  std::thread sender([&] {
    if (!connection.send(head + "Transfer-Encoding: chunked\r\n\r\n")) return;
    for (std::size_t at = 0; at < body.size(); at += 4096) {
      auto piece = std::string_view(body).substr(at, 4096);
      char size[16];
      // The chunk size is written in hexadecimal: a full piece of 4096 bytes gives "1000" and the
      // line break, well within the 16 bytes.
      std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
      if (!connection.send(size + std::string(piece) + "\r\n")) return;
    }
    // A chunk of size zero ends the body. For an empty body it is the only one sent.
    connection.send("0\r\n\r\n");
  });
  std::string reply;
  char buffer[4096];
  ssize_t got;
  // Reading stops at the first line break, when the status line is complete, or when the
  // connection ends. A reply too short to hold a status gives -1 below; otherwise the number
  // starts at offset 9, after "HTTP/1.1 ".
  while (reply.find("\r\n") == std::string::npos &&
         (got = ::recv(connection.fd, buffer, sizeof buffer, 0)) > 0) {
    reply.append(buffer, static_cast<std::size_t>(got));
  }
  ::shutdown(connection.fd, SHUT_RDWR);
  // The sender may be blocked in a send that the server no longer reads. The shutdown before this
  // makes that send fail, so the join cannot hang; destroying a thread that was not joined would
  // terminate the program.
  sender.join();
  // "HTTP/1.1 413 Payload Too Large"
  return reply.size() > 12 ? std::atoi(reply.c_str() + 9) : -1;
}

// The type is tested first because get<std::string>() throws on any other JSON type. Uppercase
// digits are refused.
bool is_token(const Json& value) {
  return value.is_string() && value.get<std::string>().size() == 64 &&
         value.get<std::string>().find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(DevServerTest, SignsInWithTheUsersFileAndHandsOutTickets) {
  test::TempDir root;
  test::DevServer server(root.path());
  ASSERT_NE(server.port(), 0);
  httplib::Client client("127.0.0.1", server.port());
  // A password check is slow by design, more so in a sanitizer build on a busy machine.
  client.set_read_timeout(std::chrono::seconds(60));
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
  // Signing in again must give a new session token rather than repeat the first.
  auto second = Json::parse(login(R"({"password":"tavon-demo","username":"demo"})")->body);
  EXPECT_NE(second["session"], session["session"]);

  // One missing letter and a changed case are both wrong credentials, 401. A body without a
  // password is a malformed request, 400.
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
  // Refused are a request with no header, a real token with one digit added, and a real token
  // under a lowercase scheme name. The last two show that the header is compared exactly.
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
  // The served root is a subfolder, so that secret.txt beside it is a real file that a path
  // climbing one level would reach.
  auto root = dir.path() / "release";
  test::write_text(root / "manifest/morvek-dev.json", R"({"project":"Demo"})");
  test::write_text(root / "builds/.Demo_1.0_mac.zip.Ab12Cd", "half written");
  test::write_text(dir.path() / "secret.txt", "outside");
  fs::create_symlink(dir.path() / "secret.txt", root / "builds/link.txt");
  // Links inside the folder to what a request could not name itself.
  test::write_text(root / ".staging/Demo_2.0_mac.zip", "outside");
  // Both links have names without a leading dot and stay inside the root, so a check of the
  // requested name or of the root alone would let them through. The target ../.staging is relative
  // to builds and means release/.staging.
  fs::create_symlink(".Demo_1.0_mac.zip.Ab12Cd", root / "builds/staged.zip");
  fs::create_symlink("../.staging", root / "builds/next");
  test::DevServer server(root);
  httplib::Client client("127.0.0.1", server.port());

  auto manifest = client.Get("/manifest/morvek-dev.json", {{"Origin", "tavon://localhost"}});
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->status, 200);
  EXPECT_EQ(manifest->body, R"({"project":"Demo"})");
  EXPECT_EQ(manifest->get_header_value("Content-Length"), "18");
  EXPECT_EQ(manifest->get_header_value("Access-Control-Allow-Origin"), "*");

  // Every refusal must be a 404, including those for files that exist, so the status does not tell
  // a hidden file from an absent one. %2e is an encoded dot, which makes the third path the same
  // climb as the second.
  for (const char* path :
       {"/../secret.txt", "/builds/../../secret.txt", "/builds/%2e%2e/%2e%2e/secret.txt",
        "/builds/link.txt", "/builds", "/builds/", "/builds/.Demo_1.0_mac.zip.Ab12Cd",
        "/manifest/./morvek-dev.json", "/builds/staged.zip", "/builds/next/Demo_2.0_mac.zip"}) {
    auto refused = client.Get(path);
    ASSERT_TRUE(refused) << path;
    EXPECT_EQ(refused->status, 404) << path;
    EXPECT_EQ(refused->body.find("outside"), std::string::npos) << path;
    EXPECT_EQ(refused->body.find("half written"), std::string::npos) << path;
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

TEST(DevServerTest, RefusesEveryBodyOverTheLimitHoweverItIsSent) {
  test::TempDir root;
  test::write_text(root.path() / "manifest.json", "{}");
  test::DevServer server(root.path());
  // The closing brace is left off so that 204800 spaces can go before it. The padded body is still
  // valid JSON with the right password, so only its size can be the reason for a 413.
  const std::string login = R"({"username":"demo","password":"tavon-demo")";
  const std::string padded = login + std::string(200 * 1024, ' ') + "}";
  const std::string host = "Host: 127.0.0.1\r\n";
  struct Case {
    std::string head, body;
    int status;
  };
  // The first case proves that chunked bodies are accepted at all. The others send the large body
  // to both sign-in routes, to a file and to an unknown path, where 413 has to win over the usual
  // answer.
  for (const auto& [head, body, status] : std::vector<Case>{
           {"POST /auth/login HTTP/1.1\r\n" + host, login + "}", 200},
           {"POST /auth/login HTTP/1.1\r\n" + host, padded, 413},
           {"POST /auth/ticket HTTP/1.1\r\n" + host, padded, 413},
           {"GET /manifest.json HTTP/1.1\r\n" + host, padded, 413},
           {"POST /elsewhere HTTP/1.1\r\n" + host, padded, 413},
       }) {
    EXPECT_EQ(status_of_chunked_request(server.port(), head, body), status) << head;
  }
  httplib::Client client("127.0.0.1", server.port());
  // The client sends this body with a Content-Length, so the limit is also tested on a size
  // declared in advance.
  auto declared = client.Post("/auth/login", padded, "application/json");
  ASSERT_TRUE(declared);
  EXPECT_EQ(declared->status, 413);
  auto after = client.Get("/manifest.json");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);
}

TEST(DevServerTest, IdleAndTricklingConnectionsNeitherBlockOthersNorStay) {
  test::TempDir root;
  test::write_text(root.path() / "manifest.json", "{}");
  // Limits of a second or two instead of the default 5 and 10 seconds.
  test::DevServer server(root.path(), 0, {"--idle-limit", "1000", "--request-limit", "2000"});
  ASSERT_NE(server.port(), 0) << server.log();
  // The connections stay open until the test ends unless the server drops them, so the request
  // below competes with all 200.
  std::vector<std::unique_ptr<Connection>> hogs;
  for (int i = 0; i < 200; ++i) {
    hogs.push_back(std::make_unique<Connection>(server.port()));
    ASSERT_GE(hogs.back()->fd, 0);
    // Odd connections stop in the middle of a header, and even ones send nothing.
    if (i % 2) hogs.back()->send("GET /manifest.json HTTP/1.1\r\nHo");
  }

  httplib::Client client("127.0.0.1", server.port());
  auto answered = client.Get("/manifest.json");
  ASSERT_TRUE(answered) << httplib::to_string(answered.error());
  EXPECT_EQ(answered->status, 200);

  // Connection 0 sent nothing. Its limit is one second; the 30 leave room for a slow machine.
  EXPECT_TRUE(hogs[0]->closed_by_server(30)) << "an idle connection stays open";
  // A header that never ends, a byte at a time, each well within the wait for one read.
  Connection trickle(server.port());
  bool cut_off = false;
  // One byte every 100 ms stays below the idle limit of 1000 ms, so only the 2000 ms limit for a
  // whole request can end this, after about 20 bytes. A send just after the close can still
  // succeed, so the loop goes on until one fails, for about 20 seconds at most.
  for (int i = 0; i < 200 && !cut_off; ++i) {
    cut_off = !trickle.send(i == 0 ? "GET / HTTP/1.1\r\nX-Slow: " : "a");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(cut_off || trickle.closed_by_server(1)) << "a trickling request is never cut off";
}

TEST(DevServerTest, RefusesATakenPortButRebindsOneLeftWaiting) {
  test::TempDir root;
  test::write_text(root.path() / "manifest.json", "{}");
  // Held by pointer so that it can be stopped in the middle of the test.
  auto first = std::make_unique<test::DevServer>(root.path());
  int port = first->port();
  ASSERT_NE(port, 0);

  auto second = test::run_tool(
      {TAVON_DEVSERVER, "--root", root.path().string(), "--port", std::to_string(port)});
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_NE(second.err.find("127.0.0.1:" + std::to_string(port) + ": the port is in use"),
            std::string::npos)
      << second.err;

  // The server ends these connections itself, which leaves them waiting on its side.
  for (int i = 0; i < 3; ++i) {
    // A new client each time makes a new connection. The side that closes first keeps the
    // connection in TIME_WAIT, and this blocks a plain bind to the port.
    httplib::Client client("127.0.0.1", port);
    client.set_keep_alive(false);
    auto reply = client.Get("/manifest.json", {{"Connection", "close"}});
    ASSERT_TRUE(reply);
  }
  // The first server must be gone before the next starts, or the port would really be in use.
  first.reset();
  test::DevServer again(root.path(), port);
  EXPECT_EQ(again.port(), port) << again.log();
}

TEST(DevServerTest, StopsOnASignalThatComesAsSoonAsItListens) {
  test::TempDir root;
  // SIGTERM the moment the address is printed, many times over: a signal that came before
  // the server ran used to be lost, leaving it serving for ever. A server still there
  // after 5 s is killed and counted.
  const std::string script =
      "lost=0\n"
      "for run in $(seq 20); do\n"
      "  : > \"$2/out\"\n"
      "  \"$0\" --root \"$1\" --port 0 > \"$2/out\" 2> /dev/null &\n"
      "  pid=$!\n"
      "  until grep -q serving \"$2/out\" || ! kill -0 $pid 2> /dev/null; do :; done\n"
      "  kill $pid\n"
      "  for i in $(seq 500); do kill -0 $pid 2> /dev/null || break; sleep 0.01; done\n"
      "  if kill -0 $pid 2> /dev/null; then kill -9 $pid; lost=$((lost + 1)); fi\n"
      "  wait $pid\n"
      "done\n"
      "echo \"$lost\"\n";
  // After -c and the script, sh assigns the arguments to $0, $1 and $2: the server, its root and
  // the folder for the out file. The script waits up to 500 times 0.01 s for each of 20 servers.
  auto run = test::run_tool(
      {"/bin/sh", "-c", script, TAVON_DEVSERVER, root.path().string(), root.path().string()});
  // The servers' own output goes to the out file, so the final count is all that reaches standard
  // output.
  EXPECT_EQ(run.out, "0\n") << run.err;
}

TEST(DevServerTest, LimitsRepeatedFailedSignInsWithA429) {
  test::TempDir root;
  test::DevServer server(root.path());
  httplib::Client client("127.0.0.1", server.port());
  // A password check is slow by design, more so in a sanitizer build on a busy machine.
  client.set_read_timeout(std::chrono::seconds(60));
  auto login = [&](const std::string& password) {
    Json body = {{"username", "demo"}, {"password", password}};
    return client.Post("/auth/login", body.dump(), "application/json");
  };
  // Ten failures must each still get a plain 401; the eleventh attempt is the first to be limited.
  for (int i = 0; i < 10; ++i) {
    auto refused = login("guess-" + std::to_string(i));
    ASSERT_TRUE(refused);
    ASSERT_EQ(refused->status, 401) << i;
  }
  // Even the right password waits now.
  auto limited = login("tavon-demo");
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->status, 429);
  EXPECT_EQ(limited->body, R"({"error":"too_many_attempts"})");
  EXPECT_EQ(limited->get_header_value("Retry-After"), "60");
}

}  // namespace
}  // namespace tavon
