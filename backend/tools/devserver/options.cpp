/*
 * Turns the command line into one of three commands, held in a variant, or into an error text for
 * the user. One pass over the arguments fills a ServeOptions, while --help and --hash-password
 * return from inside the loop. Rules that tie several options together are checked after the loop,
 * so --root, --cert, --key and the limits may come in any order. Paths are stored as given and not
 * looked up here.
 */
#include "options.hpp"

#include <charconv>

namespace tavon::release {

const char* const kDevServerUsage = R"(usage: tavon-devserver --root DIR [options]
       tavon-devserver --hash-password USER < password

Serves a release folder (as written by tavon-publish) and the launcher's authentication
API, for running the launcher end to end on one machine:
  GET  /manifest/morvek-dev.json, /builds/...   the release folder's files
  POST /auth/login    {"username","password"} -> {"session","username"} or 401
  POST /auth/ticket   Authorization: Bearer {session} -> {"ticket"} or 401

options:
  --root DIR         the release folder (required)
  --host HOST        address to listen on (default 127.0.0.1; keep it on loopback)
  --port N           port (default 8765; 0 picks a free one). The address is printed
                     on standard output once the server listens.
  --users FILE       users file: one "username:salt:hash" line per user (see below);
                     without it every login is refused
  --cert F --key F   serve HTTPS with this certificate and private key (PEM)
  --idle-limit MS    close a connection that starts no request, or stalls in one, for
                     MS milliseconds (default 5000; plain HTTP only)
  --request-limit MS close a connection whose request has not arrived whole MS
                     milliseconds after it began (default 10000; plain HTTP only)
  --hash-password USER
                     read a password from standard input and print the users-file line
                     for USER (salted PBKDF2-HMAC-SHA256), then exit
  --help             show this text

One line per request goes to standard error: method, path, status and length, never a
password, session or ticket. SIGINT or SIGTERM stops the server.
)";

namespace {

// from_chars skips no leading blanks and stops at the first character it cannot use, so the end
// pointer has to be compared too: "80x" yields 80 but stops at the "x" and is refused. An empty
// text is refused as an error, and "70000" parses but fails the range check.
std::optional<int> parse_port(const std::string& text) {
  int port = -1;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (error != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535) {
    return std::nullopt;
  }
  return port;
}

// A whole number of milliseconds, from 1 to a day.
std::optional<std::chrono::milliseconds> parse_limit(const std::string& text) {
  long long count = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
  // The product is 86400000 and fits an int; that value is still accepted, 86400001 is not.
  if (error != std::errc() || end != text.data() + text.size() || count < 1 ||
      count > 24 * 60 * 60 * 1000) {
    return std::nullopt;
  }
  return std::chrono::milliseconds(count);
}

}  // namespace

std::expected<DevServerCommand, std::string> parse_devserver_options(
    const std::vector<std::string>& args) {
  ServeOptions serve;
  bool has_root = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Tested before a value is fetched, since help takes none and may be the last argument.
    if (arg == "--help" || arg == "-h") return ShowHelp{};
    // Past this point an option needs a value, so a last argument standing alone is refused
    // whether its name is known or not. The value is taken as it comes, even if it looks like an
    // option: "--root --help" sets the root to "--help".
    if (i + 1 >= args.size()) return std::unexpected("unknown or incomplete option " + arg);
    const std::string& value = args[++i];
    if (arg == "--hash-password") {
      // Returns at once: serve options read so far are dropped and later arguments are not looked
      // at.
      return HashPasswordOptions{value};
    } else if (arg == "--root") {
      serve.root = value;
      has_root = true;
    } else if (arg == "--host") {
      serve.host = value;
    } else if (arg == "--port") {
      auto port = parse_port(value);
      if (!port) return std::unexpected("--port must be a number from 0 to 65535");
      serve.port = *port;
    } else if (arg == "--users") {
      serve.users = value;
    } else if (arg == "--cert") {
      serve.cert = value;
    } else if (arg == "--key") {
      serve.key = value;
    } else if (arg == "--idle-limit" || arg == "--request-limit") {
      // Both limits share the parser and its range; a repeated option overwrites the earlier
      // value.
      auto limit = parse_limit(value);
      if (!limit)
        return std::unexpected(arg + " must be a number of milliseconds from 1 to 86400000");
      (arg == "--idle-limit" ? serve.idle_limit : serve.request_limit) = *limit;
    } else {
      return std::unexpected("unknown option " + arg);
    }
  }
  if (!has_root) return std::unexpected("missing --root");
  // Both or neither: serve() tests only cert before it dereferences key.
  if (serve.cert.has_value() != serve.key.has_value()) {
    return std::unexpected("--cert and --key go together");
  }
  // serve() passes the limits only to the plain HTTP server, so with a certificate they would be
  // silently ignored.
  if (serve.cert && (serve.idle_limit || serve.request_limit)) {
    return std::unexpected("--idle-limit and --request-limit apply to plain HTTP only");
  }
  return serve;
}

}  // namespace tavon::release
