#include "account/auth.hpp"

#include <chrono>
#include <span>

#include "http/http_client.hpp"
#include "json.hpp"

namespace tavon {
namespace {

struct LoginResponse {
  std::string session;
  std::string username;
};

struct TicketResponse {
  std::string ticket;
};

const FieldRule<LoginResponse> kLoginResponseFields[] = {
    {"session", true, into(&LoginResponse::session, decode_string)},
    {"username", true, into(&LoginResponse::username, decode_string)},
};

const FieldRule<TicketResponse> kTicketResponseFields[] = {
    {"ticket", true, into(&TicketResponse::ticket, decode_string)},
};

// Both replies are a few short strings; anything larger is not one of them.
constexpr std::size_t kReplyLimit = 1 << 20;

// Sends a request to the authentication server and gives the reply body. Requests carry a
// password or a session token, so they never follow a redirect: the answer must come from
// the server they were sent to, and the whole exchange has the settings' reply deadline. A
// 401 fails with `refusal` before a byte of the body is read; any other status of 400 or
// more fails with the client's status failure.
Result<std::string> exchange(const AppContext& app, const HttpRequest& request,
                             const char* refusal) {
  std::string body;
  auto on_head = [&](const HttpResponseHead& head) -> Result<void> {
    if (head.status == 401) return fail(LauncherError::auth(refusal));
    if (head.status >= 400) return fail(status_failure(head, request.url));
    return {};
  };
  auto on_chunk = [&](std::span<const std::byte> chunk) -> Result<void> {
    if (body.size() + chunk.size() > kReplyLimit) return fail(HttpFailure::decode());
    body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    return {};
  };
  auto limited = HttpRequest(request).within(app.config.http.reply_deadline);
  if (auto sent = http_stream(app.config.http, limited, on_head, on_chunk); !sent) {
    return fail(std::move(sent).error());
  }
  return body;
}

// A reply that is not JSON or not the record is one failure, whatever the reason.
template <class Record>
Result<Record> decode_reply(const std::string& body, std::string_view name,
                            std::span<const FieldRule<Record>> fields) {
  auto document = parse_json(body);
  if (!document) return fail(HttpFailure::decode());
  auto record = decode_record(*document, name, fields);
  if (!record) return fail(HttpFailure::decode());
  return std::move(*record);
}

// Field values may hold visible characters, blanks, tabs and bytes above 0x7F; control
// characters would split or cut the header.
bool is_header_value(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

}  // namespace

Result<std::string> auth_login(const AppContext& app, SessionSlot& slot,
                               const std::string& username, const std::string& password) {
  Json credentials = Json::object();
  credentials["password"] = password;
  credentials["username"] = username;

  auto request =
      HttpRequest::post(app.config.auth_base_url + "/auth/login", TRY(dump_compact(credentials)))
          .with_header("Content-Type", "application/json")
          .without_redirects();

  std::string body = TRY(exchange(app, request, "invalid_credentials"));
  auto reply = TRY(decode_reply<LoginResponse>(body, "LoginResponse", kLoginResponseFields));
  std::string name = reply.username;

  // Only now, with all network traffic done, is the lock taken.
  auto guard = TRY(lock_auth(slot));
  *guard = AuthSession{std::move(reply.session), std::move(reply.username)};
  return name;
}

Result<std::string> request_launch_ticket(const AppContext& app, const std::string& session_token) {
  auto url = app.config.auth_base_url + "/auth/ticket";
  if (!is_header_value(session_token)) return fail(HttpFailure::builder(url));
  auto request = HttpRequest::post(std::move(url))
                     .with_header("Authorization", "Bearer " + session_token)
                     .without_redirects();

  std::string body = TRY(exchange(app, request, "invalid_session"));
  auto reply = TRY(decode_reply<TicketResponse>(body, "TicketResponse", kTicketResponseFields));
  return std::move(reply.ticket);
}

std::string dev_ticket() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch).count();
  return "dev-ticket-" + std::to_string(seconds < 0 ? 0 : seconds);
}

Result<std::string> obtain_launch_ticket(const AppContext& app, SessionSlot& slot) {
  std::optional<AuthSession> session;
  {
    // A copy, so that the lock is released before any network work.
    auto guard = TRY(lock_auth(slot));
    session = *guard;
  }
  if (!session) return dev_ticket();
  return request_launch_ticket(app, session->session);
}

}  // namespace tavon
