#pragma once
// Local servers for the tests that talk HTTP, all on 127.0.0.1 with a port of their own.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavon::test {

// A certificate authority and a server certificate signed by it, made fresh.
struct TestAuthority {
  std::filesystem::path ca_cert;
  std::filesystem::path server_cert;
  std::filesystem::path server_key;
};
// The server certificate's name (its subjectAltName) and days of validity from now; -1
// makes one that expired a day ago.
struct ServerCertificate {
  std::string name = "IP:127.0.0.1";
  int days = 2;
};
TestAuthority make_test_authority(const std::filesystem::path& folder,
                                  const ServerCertificate& server = {});

// An HTTP (or, given an authority, HTTPS) server answering each path with a set reply and
// recording every request as it arrived. Paths without a reply get 404.
class FixtureServer {
 public:
  enum class Framing {
    Length,   // the whole body, with its length
    Chunked,  // the body in chunks, so a download arrives in several pieces
    Endless,  // blanks in chunks until the client goes away; the set body is not sent
    Never,    // not a byte: the request is held until the server stops
    Trickle,  // blanks, one every 50 ms, until the client goes away; the set body is not sent
  };
  struct Reply {
    int status = 200;
    std::string body;
    Framing framing = Framing::Length;
    std::vector<std::pair<std::string, std::string>> headers = {};

    static Reply ok(std::string body, Framing framing = Framing::Length) {
      return {200, std::move(body), framing, {}};
    }
    static Reply error(int code) { return {code, "", Framing::Length, {}}; }
    static Reply redirect(int code, std::string location) {
      return {code, "", Framing::Length, {{"Location", std::move(location)}}};
    }
  };
  struct Request {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;  // as the client sent them
    std::string body;
    // The header of that name, in any case; nullopt when absent. Repeated ones come
    // joined with ", ", as HTTP combines them, so a repeat never passes for one value.
    std::optional<std::string> header(std::string_view name) const;
  };

  explicit FixtureServer(const TestAuthority* tls = nullptr);
  ~FixtureServer();
  FixtureServer(const FixtureServer&) = delete;

  // How every later request to `path` is answered.
  void reply(std::string path, Reply reply);
  // This server's address with `path` appended; url("") has no trailing slash.
  std::string url(std::string_view path) const;
  std::vector<Request> requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A server speaking raw bytes: it reads a request head, sends the set bytes, then closes
// the connection or holds it open without a word. For replies no real server sends: a
// body cut short, a custom reason phrase, silence.
class RawServer {
 public:
  enum class After { Close, Hold };
  RawServer(std::string reply, After after);
  ~RawServer();
  RawServer(const RawServer&) = delete;

  std::string url(std::string_view path) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavon::test
