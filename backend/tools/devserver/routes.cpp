#include "routes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "json.hpp"

namespace tavon::release {
namespace {

constexpr std::size_t kMaxRequestBody = 64 * 1024;

// Release files are public, so any page may read them; the launcher's page is served
// from its own scheme's origin. The authentication routes get no such header: only the
// launcher's native side calls them, never a page.
void allow_any_origin(httplib::Response& res) {
  res.set_header("Access-Control-Allow-Origin", "*");
}

void reply_json(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(body.dump(), "application/json");
}

std::string content_type_of(const std::filesystem::path& file) {
  auto extension = file.extension();
  if (extension == ".json") return "application/json";
  if (extension == ".zip") return "application/zip";
  if (extension == ".txt") return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

void serve_release_file(const DevServerState& state, const httplib::Request& req,
                        httplib::Response& res) {
  allow_any_origin(res);
  auto file = state.root.resolve(req.path);
  int fd = file ? ::open(file->c_str(), O_RDONLY | O_CLOEXEC) : -1;
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    if (fd >= 0) ::close(fd);
    res.status = 404;
    res.set_content("not found\n", "text/plain");
    return;
  }
  // Streamed from the open descriptor: the size sent as Content-Length is the size of
  // the file that was opened, even if a new release is renamed into place meanwhile.
  auto size = static_cast<std::size_t>(info.st_size);
  res.status = 200;
  res.set_header("Cache-Control", "no-cache");
  res.set_content_provider(
      size, content_type_of(*file),
      [fd](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        char buffer[64 * 1024];
        ssize_t got =
            ::pread(fd, buffer, std::min(length, sizeof buffer), static_cast<off_t>(offset));
        if (got <= 0) return false;
        return sink.write(buffer, static_cast<std::size_t>(got));
      },
      [fd](bool) { ::close(fd); });
}

void answer_preflight(const httplib::Request& req, httplib::Response& res) {
  res.status = 204;
  if (req.path.starts_with("/auth/")) return;
  allow_any_origin(res);
  res.set_header("Access-Control-Allow-Methods", "GET, HEAD, OPTIONS");
  res.set_header("Access-Control-Allow-Headers", "Cache-Control, Pragma");
  res.set_header("Access-Control-Max-Age", "600");
}

std::optional<std::string> string_member(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// The request's body, or none when it is longer than kMaxRequestBody. The server's own
// limit holds for a declared length; a chunked body declares none, so its reading stops
// here, at the limit.
std::optional<std::string> read_body(const httplib::Request& req,
                                     const httplib::ContentReader& content) {
  if (!req.has_header("Content-Length") && !req.has_header("Transfer-Encoding")) return "";
  std::string body;
  bool whole = content([&body](const char* data, std::size_t length) {
    if (body.size() + length > kMaxRequestBody) return false;
    body.append(data, length);
    return true;
  });
  if (!whole) return std::nullopt;
  return body;
}

void refuse_body(httplib::Response& res) {
  // The rest of the body is still on its way; the connection cannot carry another request.
  res.set_header("Connection", "close");
  reply_json(res, 413, {{"error", "request body too large"}});
}

void login(DevServerState& state, const httplib::Request& req, httplib::Response& res,
           const httplib::ContentReader& content) {
  auto text = read_body(req, content);
  if (!text) return refuse_body(res);
  auto body = parse_json(*text);
  auto username = body ? string_member(*body, "username") : std::nullopt;
  auto password = body ? string_member(*body, "password") : std::nullopt;
  if (!username || !password) {
    return reply_json(res, 400, {{"error", "expected {\"username\", \"password\"}"}});
  }
  auto now = LoginLimiter::Clock::now();
  if (!state.limiter.admit(req.remote_addr, *username, now)) {
    res.set_header("Retry-After", std::to_string(LoginLimiter::kWindow.count()));
    return reply_json(res, 429, {{"error", "too_many_attempts"}});
  }
  auto account = state.users.verify(*username, *password);
  if (!account) return reply_json(res, 401, {{"error", "invalid_credentials"}});
  state.limiter.succeeded(*username, now);
  auto session = state.sessions.open(*account);
  if (session.empty()) return reply_json(res, 500, {{"error", "no random bytes"}});
  reply_json(res, 200, {{"session", session}, {"username", *account}});
}

void ticket(DevServerState& state, const httplib::Request& req, httplib::Response& res) {
  auto authorization = req.get_header_value("Authorization");
  constexpr std::string_view kBearer = "Bearer ";
  std::optional<std::string> account;
  if (authorization.starts_with(kBearer)) {
    account = state.sessions.username_for(std::string_view(authorization).substr(kBearer.size()));
  }
  if (!account) {
    res.set_header("WWW-Authenticate", "Bearer");
    return reply_json(res, 401, {{"error", "invalid_session"}});
  }
  auto ticket = random_token();
  if (ticket.empty()) return reply_json(res, 500, {{"error", "no random bytes"}});
  reply_json(res, 200, {{"ticket", ticket}});
}

// Request paths come from the client; keep them from forging or breaking log lines.
std::string printable(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    }
  }
  return out;
}

// Method, path, status and length only: bodies and headers carry passwords and tokens.
void log_request(const httplib::Request& req, const httplib::Response& res) {
  auto bytes = res.body.empty() ? res.content_length_ : res.body.size();
  std::fprintf(stderr, "tavon-devserver: %s %s %d %zu\n", printable(req.method).c_str(),
               printable(req.path).c_str(), res.status, bytes);
}

}  // namespace

void install_routes(httplib::Server& server, std::shared_ptr<DevServerState> state) {
  server.set_payload_max_length(kMaxRequestBody);
  server.set_default_headers({{"X-Content-Type-Options", "nosniff"}});
  // The server's own length limit holds only for bodies that declare a length; every
  // route that takes a body reads it itself, and no other route accepts a chunked one.
  server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    bool reads_own_body =
        req.method == "POST" && (req.path == "/auth/login" || req.path == "/auth/ticket");
    if (reads_own_body || !req.has_header("Transfer-Encoding")) {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    refuse_body(res);
    return httplib::Server::HandlerResponse::Handled;
  });
  server.Post("/auth/login",
              [state](const httplib::Request& req, httplib::Response& res,
                      const httplib::ContentReader& content) { login(*state, req, res, content); });
  // A ticket request carries no body and may come without Content-Length, which the
  // plain handler form would refuse; a body is read and dropped.
  server.Post("/auth/ticket", [state](const httplib::Request& req, httplib::Response& res,
                                      const httplib::ContentReader& content) {
    if (!read_body(req, content)) return refuse_body(res);
    ticket(*state, req, res);
  });
  server.Get(".*", [state](const httplib::Request& req, httplib::Response& res) {
    serve_release_file(*state, req, res);
  });
  server.Options(".*", answer_preflight);
  server.set_logger(log_request);
}

}  // namespace tavon::release
