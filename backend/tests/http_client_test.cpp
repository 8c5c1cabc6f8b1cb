#include "http/http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/fixtures.hpp"
#include "support/http_fixture.hpp"

namespace tavon::test {
namespace {

HttpSettings quick_settings() {
  HttpSettings settings;
  settings.connect_timeout = std::chrono::seconds(5);
  settings.stall_timeout = std::chrono::seconds(5);
  return settings;
}

// A loopback port nobody listens on.
int closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

std::string failure_text(const Result<HttpResponse>& response) {
  return response ? "(succeeded)" : response.error().display();
}

TEST(HttpClient, PostsJsonBodiesBearerTokensAndEmptyBodies) {
  FixtureServer server;
  server.reply("/auth/ticket", FixtureServer::Reply::ok(R"({"ticket":"t"})"));
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
  };
  const Case cases[] = {
      {{{"Content-Type", "application/json"}}, R"({"username":"kim","password":"pw"})"},
      {{{"Authorization", "Bearer s3cret"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto request = HttpRequest::post(server.url("/auth/ticket"), c.body);
    request.headers = c.headers;
    auto response = http_fetch(quick_settings(), request);
    ASSERT_TRUE(response) << failure_text(response);
    EXPECT_EQ(response->head.status, 200);
    EXPECT_EQ(response->body, R"({"ticket":"t"})");
    auto seen = server.requests().back();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.body, c.body.value_or(""));
    EXPECT_EQ(seen.header("Content-Length"), std::to_string(c.body.value_or("").size()));
    for (const auto& [name, value] : c.headers) EXPECT_EQ(seen.header(name), value);
  }
}

TEST(HttpClient, FollowsRedirectsToTheFinalAnswer) {
  FixtureServer server;
  server.reply("/a", FixtureServer::Reply::redirect(302, "/b"));
  server.reply("/b", FixtureServer::Reply::redirect(301, server.url("/c")));
  server.reply("/c", FixtureServer::Reply::ok("landed"));
  auto response = http_fetch(quick_settings(), HttpRequest::get(server.url("/a")));
  ASSERT_TRUE(response) << failure_text(response);
  EXPECT_EQ(response->body, "landed");
  EXPECT_EQ(response->head.url, server.url("/c"));
}

TEST(HttpClient, RedirectsNeverLeadFromHttpsToHttp) {
  TempDir certs;
  auto authority = make_test_authority(certs.path());
  FixtureServer secure(&authority);
  FixtureServer plain;
  FixtureServer downgrade_target;
  auto settings = quick_settings();
  settings.extra_ca_file = authority.ca_cert.string();
  secure.reply("/landing", FixtureServer::Reply::ok("secure"));
  plain.reply("/landing", FixtureServer::Reply::ok("plain"));
  secure.reply("/to-plain", FixtureServer::Reply::redirect(302, downgrade_target.url("/")));
  secure.reply("/to-secure", FixtureServer::Reply::redirect(302, secure.url("/landing")));
  plain.reply("/to-secure", FixtureServer::Reply::redirect(302, secure.url("/landing")));
  plain.reply("/to-plain", FixtureServer::Reply::redirect(302, plain.url("/landing")));
  struct Case {
    std::string url;
    std::string expected;
  };
  const Case cases[] = {
      {secure.url("/to-plain"),
       "http: error following redirect for url (" + secure.url("/to-plain") + ")"},
      {secure.url("/to-secure"), "secure"},
      {plain.url("/to-secure"), "secure"},
      {plain.url("/to-plain"), "plain"},
  };
  for (const auto& c : cases) {
    auto response = http_fetch(settings, HttpRequest::get(c.url));
    EXPECT_EQ(response ? response->body : failure_text(response), c.expected) << c.url;
  }
  EXPECT_TRUE(downgrade_target.requests().empty());
}

TEST(HttpClient, FailuresCarryTheirTexts) {
  FixtureServer server;
  server.reply("/loop", FixtureServer::Reply::redirect(302, "/loop"));
  server.reply("/to-ftp", FixtureServer::Reply::redirect(302, "ftp://127.0.0.1/x"));
  std::string nowhere = "http://127.0.0.1:" + std::to_string(closed_port()) + "/x";
  // Replies that are not HTTP: a request was built and sent, but no usable response came.
  RawServer bad_status("HTTP/1.1 abc\r\n\r\n", RawServer::After::Close);
  RawServer binary(std::string("\x00\x9f\xff\r\n\r\nGIF89a\x01", 13), RawServer::After::Close);
  server.reply("/to-binary", FixtureServer::Reply::redirect(302, binary.url("/x")));
  struct Case {
    std::string url;
    std::string expected;
  };
  const Case cases[] = {
      {"not a url", "http: builder error"},
      {"ftp://127.0.0.1/x", "http: builder error for url (ftp://127.0.0.1/x)"},
      {nowhere, "http: error sending request for url (" + nowhere + ")"},
      {server.url("/loop"), "http: error following redirect for url (" + server.url("/loop") + ")"},
      {server.url("/to-ftp"),
       "http: error following redirect for url (" + server.url("/to-ftp") + ")"},
      {bad_status.url("/x"), "http: error sending request for url (" + bad_status.url("/x") + ")"},
      {binary.url("/x"), "http: error sending request for url (" + binary.url("/x") + ")"},
      {server.url("/to-binary"),
       "http: error sending request for url (" + server.url("/to-binary") + ")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure_text(http_fetch(quick_settings(), HttpRequest::get(c.url))), c.expected)
        << c.url;
  }
}

TEST(HttpClient, TlsFailuresNameTheirCauseInTheNotesNotTheText) {
  TempDir certs;
  auto stranger = make_test_authority(certs.path() / "stranger");
  auto other_name =
      make_test_authority(certs.path() / "other-name", {.name = "DNS:releases.example"});
  auto expired = make_test_authority(certs.path() / "expired", {.days = -1});
  // The client trusts the last two authorities, never the stranger's.
  auto bundle = certs.path() / "trusted.pem";
  write_text(bundle, read_text(other_name.ca_cert) + read_text(expired.ca_cert));
  auto settings = quick_settings();
  settings.extra_ca_file = bundle.string();
  FixtureServer untrusted_server(&stranger), misnamed_server(&other_name), expired_server(&expired),
      plain_server;
  std::string nowhere = "https://127.0.0.1:" + std::to_string(closed_port()) + "/x";
  // OpenSSL's verify result names the cause on Linux; on macOS libcurl's own words do.
  auto refused = [](const char* cause) {
#ifdef __linux__
    return std::string("TLS: the server's certificate ") + cause;
#else
    (void)cause;
    return std::string("TLS: the server's certificate was refused");
#endif
  };
  struct Case {
    std::string url;
    std::optional<std::string> cause;  // the first note; none: no notes at all
  };
  const Case cases[] = {
      {untrusted_server.url("/x"),
       refused("is not trusted: no certificate authority of this system's store vouches for it")},
      {misnamed_server.url("/x"), refused("is for another name than the address's")},
      {expired_server.url("/x"), refused("has expired")},
      {"https" + plain_server.url("/x").substr(4),
       "TLS: the secure connection could not be set up (the TLS handshake failed)"},
      {nowhere, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto response = http_fetch(settings, HttpRequest::get(c.url));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().display(), "http: error sending request for url (" + c.url + ")");
    const auto& notes = response.error().notes();
    if (!c.cause) {
      EXPECT_TRUE(notes.empty()) << notes.front();
      continue;
    }
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0], *c.cause);
    EXPECT_TRUE(notes[1].starts_with("curl said: ") && notes[1].size() > 11) << notes[1];
  }
}

}  // namespace
}  // namespace tavon::test
