#include "http/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <memory>
#include <mutex>
#include <string_view>

#include "http/certificate_refusal.hpp"
#include "http/extra_authority.hpp"
#include "text.hpp"

namespace tavon {
namespace {

using Clock = std::chrono::steady_clock;

// Large reads, and curl's 16 KiB deliveries gathered into large chunks, keep a fast
// download to a few writes and progress events per MiB.
constexpr long kReceiveBufferSize = 512 * 1024;
constexpr std::size_t kMinChunk = 256 * 1024;
// A slow line still shows progress: whatever arrived is handed on after this long.
constexpr auto kMaxChunkDelay = std::chrono::milliseconds(250);
constexpr std::size_t kMaxFetchBody = 8 * 1024 * 1024;
constexpr long kMaxRedirects = 10;

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlStringDeleter {
  void operator()(char* text) const { curl_free(text); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using CurlHeaders = std::unique_ptr<curl_slist, SlistDeleter>;

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// HTTP's blanks and the line end that curl leaves on each header line.
constexpr std::string_view kHeaderBlanks = " \t\r\n";

// Only addresses that parse and name http or https are sent; anything else cannot be
// built into a request.
Result<void> check_url(const std::string& url) {
  std::unique_ptr<CURLU, CurlUrlDeleter> parsed(curl_url());
  if (!parsed) return fail(HttpFailure::builder(url));
  if (curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return fail(HttpFailure::builder());
  }
  char* scheme_text = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme_text, 0) != CURLUE_OK) {
    return fail(HttpFailure::builder(url));
  }
  std::unique_ptr<char, CurlStringDeleter> scheme(scheme_text);
  if (!equals_ignoring_case(scheme.get(), "http") && !equals_ignoring_case(scheme.get(), "https")) {
    return fail(HttpFailure::builder(url));
  }
  return {};
}

// One request in flight: parses response heads as they arrive, finds the final one, and
// hands the body on in chunks.
class Transfer {
 public:
  Transfer(CURL* handle, const HttpRequest& request, const HeadHandler& on_head,
           const ChunkHandler& on_chunk)
      : handle_(handle),
        request_url_(request.url),
        follows_redirects_(request.follow_redirects),
        on_head_(on_head),
        on_chunk_(on_chunk) {}

  static std::size_t header_callback(char* data, std::size_t size, std::size_t count, void* self) {
    auto& transfer = *static_cast<Transfer*>(self);
    transfer.last_byte_ = Clock::now();
    return transfer.on_header_line({data, size * count}) ? size * count : 0;
  }

  static std::size_t body_callback(char* data, std::size_t size, std::size_t count, void* self) {
    auto& transfer = *static_cast<Transfer*>(self);
    transfer.last_byte_ = Clock::now();
    auto bytes = std::as_bytes(std::span(data, size * count));
    return transfer.on_body(bytes) ? size * count : 0;
  }

  bool head_delivered() const { return head_delivered_; }
  // The target of the last redirect seen, as the server wrote it.
  const std::string& location() const { return location_; }
  // When the last byte of any kind arrived; none before the first.
  std::optional<Clock::time_point> last_byte() const { return last_byte_; }
  bool handler_failed() const { return handler_error_.has_value(); }
  std::optional<LauncherError> take_handler_error() { return std::exchange(handler_error_, {}); }

  std::string effective_url() const {
    char* url = nullptr;
    curl_easy_getinfo(handle_, CURLINFO_EFFECTIVE_URL, &url);
    return url ? url : "";
  }

  // Delivers a head that was never judged final while it streamed in (a 3xx that curl
  // did not follow after all, with no body).
  void deliver_head_if_pending() {
    if (!head_delivered_ && status_ != 0) deliver_head();
  }

  // Hands on what was gathered but not yet delivered.
  bool flush() {
    if (pending_.empty()) return true;
    bool delivered = deliver_chunk(pending_);
    pending_.clear();
    return delivered;
  }

 private:
  bool on_header_line(std::string_view line) {
    if (head_delivered_) return true;  // trailers of a chunked body
    if (line.starts_with("HTTP/")) {
      start_head(line);
      return true;
    }
    line = trim(line, kHeaderBlanks);
    if (line.empty()) return end_of_head();
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return true;
    auto name = trim(line.substr(0, colon), kHeaderBlanks);
    auto value = trim(line.substr(colon + 1), kHeaderBlanks);
    if (equals_ignoring_case(name, "content-length")) {
      std::uint64_t length = 0;
      auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
      if (error == std::errc() && end == value.data() + value.size()) content_length_ = length;
    } else if (equals_ignoring_case(name, "transfer-encoding")) {
      chunked_ = value.find("chunked") != std::string_view::npos;
    } else if (equals_ignoring_case(name, "location")) {
      has_location_ = true;
      location_ = value;
    }
    return true;
  }

  // "HTTP/1.1 404 Not Found", "HTTP/2 200": each response of a redirect chain starts anew.
  void start_head(std::string_view line) {
    line = trim(line, kHeaderBlanks);
    status_ = 0;
    reason_.clear();
    content_length_.reset();
    chunked_ = false;
    has_location_ = false;
    auto space = line.find(' ');
    if (space == std::string_view::npos) return;
    auto rest = line.substr(space + 1);
    std::from_chars(rest.data(), rest.data() + std::min<std::size_t>(rest.size(), 3), status_);
    if (rest.size() > 3) reason_ = trim(rest.substr(3), kHeaderBlanks);
  }

  bool end_of_head() {
    if (status_ < 200) return true;  // an interim 1xx head; the real one follows
    // curl follows a redirect with a target itself; its head is not the answer.
    bool redirect = status_ >= 300 && status_ < 400 && status_ != 304 && has_location_;
    if (redirect && follows_redirects_) return true;
    if (redirect) {
      head_delivered_ = true;
      handler_error_ = HttpFailure::redirect(request_url_);
      return false;
    }
    return deliver_head();
  }

  bool deliver_head() {
    head_delivered_ = true;
    last_delivery_ = Clock::now();
    HttpResponseHead head{status_, reason_, chunked_ ? std::nullopt : content_length_,
                          effective_url()};
    if (auto handled = on_head_(head); !handled) {
      handler_error_ = std::move(handled).error();
      return false;
    }
    return true;
  }

  bool on_body(std::span<const std::byte> bytes) {
    if (!head_delivered_ && !deliver_head()) return false;
    auto now = Clock::now();
    if (pending_.empty() && bytes.size() >= kMinChunk) return deliver_chunk(bytes);
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    if (pending_.size() >= kMinChunk || now - last_delivery_ >= kMaxChunkDelay) return flush();
    return true;
  }

  bool deliver_chunk(std::span<const std::byte> bytes) {
    last_delivery_ = Clock::now();
    if (auto handled = on_chunk_(bytes); !handled) {
      handler_error_ = std::move(handled).error();
      return false;
    }
    return true;
  }

  CURL* handle_;
  std::string request_url_;
  bool follows_redirects_;
  const HeadHandler& on_head_;
  const ChunkHandler& on_chunk_;
  int status_ = 0;
  std::string reason_;
  std::optional<std::uint64_t> content_length_;
  bool chunked_ = false;
  bool has_location_ = false;
  std::string location_;
  bool head_delivered_ = false;
  std::optional<LauncherError> handler_error_;
  std::vector<std::byte> pending_;
  Clock::time_point last_delivery_;
  std::optional<Clock::time_point> last_byte_;
};

bool is_https(std::string_view url) {
  return url.size() >= 8 && equals_ignoring_case(url.substr(0, 8), "https://");
}

// Why the rate limit ended a transfer: nothing at all for the whole limit, or too little.
std::string rate_limit_cause(const HttpSettings& settings, const Transfer& transfer) {
  auto limit = std::chrono::seconds(settings.stall_timeout);
  auto last = transfer.last_byte();
  if (!last || Clock::now() - *last >= limit) {
    return "timed out (nothing received for " + std::to_string(limit.count()) + " s)";
  }
  return "transfer too slow (under " + std::to_string(settings.min_transfer_rate) +
         " bytes/s for " + std::to_string(limit.count()) + " s)";
}

HttpFailure failure_for(CURLcode code, CURL* handle, const Transfer& transfer,
                        const HttpSettings& settings, const HttpRequest& request,
                        Clock::duration elapsed) {
  const std::string& url = request.url;
  long redirects = 0;
  curl_easy_getinfo(handle, CURLINFO_REDIRECT_COUNT, &redirects);
  // A redirect from https to http is refused before anything is sent to its target.
  bool to_http =
      transfer.location().size() >= 7 &&
      equals_ignoring_case(std::string_view(transfer.location()).substr(0, 7), "http://");
  if (is_https(url) && (to_http || !is_https(transfer.effective_url()))) {
    return HttpFailure::redirect(url);
  }
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: {
      auto failure = transfer.head_delivered() ? HttpFailure::body(transfer.effective_url())
                                               : HttpFailure::send(url);
      curl_off_t connected = 0;
      curl_easy_getinfo(handle, CURLINFO_CONNECT_TIME_T, &connected);
      // curl keeps time in whole milliseconds and may end the call a moment before the
      // deadline by our clock.
      constexpr auto kTimerSlack = std::chrono::milliseconds(5);
      if (request.deadline && elapsed + kTimerSlack >= *request.deadline) {
        failure.cause = "timed out (no complete answer within " +
                        std::to_string(request.deadline->count()) + " s)";
      } else {
        failure.cause = connected > 0
                            ? rate_limit_cause(settings, transfer)
                            : "timed out (no connection within " +
                                  std::to_string(settings.connect_timeout.count()) + " s)";
      }
      return failure;
    }
    case CURLE_TOO_MANY_REDIRECTS:
      return HttpFailure::redirect(url);
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      // The address was checked before sending, so these come from a redirect target
      // that cannot be followed, or from a reply that is not HTTP ("HTTP/1.1 abc",
      // binary bytes), which is no usable response rather than a request never built.
      if (redirects > 0 && !check_url(transfer.effective_url())) return HttpFailure::redirect(url);
      if (code == CURLE_URL_MALFORMAT && redirects == 0) return HttpFailure::builder(url);
      return transfer.head_delivered() ? HttpFailure::body(transfer.effective_url())
                                       : HttpFailure::send(url);
    case CURLE_FAILED_INIT:
    case CURLE_OUT_OF_MEMORY:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_INITFAILED:
      return HttpFailure::builder(url);
    default:
      // Once the head has arrived, anything that goes wrong is the body's.
      return transfer.head_delivered() ? HttpFailure::body(transfer.effective_url())
                                       : HttpFailure::send(url);
  }
}

// What went wrong in TLS, for the person reading (the error's notes): the display text
// stays "error sending request", which alone reads like a refused connection. Nothing for
// a failure that is not TLS's.
std::vector<std::string> tls_notes(CURLcode code, CURL* handle, std::string_view curl_words) {
  std::optional<std::string> cause;
  switch (code) {
    case CURLE_PEER_FAILED_VERIFICATION:
      cause = certificate_refusal(handle).value_or("the server's certificate was refused");
      break;
    case CURLE_SSL_CONNECT_ERROR:
      cause = "the secure connection could not be set up (the TLS handshake failed)";
      break;
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
      cause = curl_easy_strerror(code);
      break;
    default:
      return {};
  }
  std::vector<std::string> notes{"TLS: " + *cause};
  if (!curl_words.empty()) notes.push_back("curl said: " + std::string(curl_words));
  return notes;
}

Result<CurlHeaders> header_list(const HttpRequest& request) {
  CurlHeaders list;
  auto append = [&list](const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) return false;
    list.release();  // grown is the same list with the line added
    list.reset(grown);
    return true;
  };
  bool ok = true;
  for (const auto& [name, value] : request.headers) ok = ok && append(name + ": " + value);
  // A browser sends its body at once rather than asking first.
  if (request.method == "POST") ok = ok && append("Expect:");
  // Without a body there is no content type: curl would otherwise claim a form.
  bool typed = std::ranges::any_of(request.headers, [](const auto& header) {
    return equals_ignoring_case(header.first, "Content-Type");
  });
  if (request.method == "POST" && !request.body && !typed) ok = ok && append("Content-Type:");
  if (!ok) return fail(HttpFailure::builder(request.url));
  return list;
}

}  // namespace

Result<void> http_stream(const HttpSettings& settings, const HttpRequest& request,
                         const HeadHandler& on_head, const ChunkHandler& on_chunk) {
  init_curl_once();
  TRY(check_url(request.url));
  CurlHandle handle(curl_easy_init());
  if (!handle) return fail(HttpFailure::builder(request.url));
  CurlHeaders headers = TRY(header_list(request));
  Transfer transfer(handle.get(), request, on_head, on_chunk);
  char curl_words[CURL_ERROR_SIZE] = {};

  CURL* h = handle.get();
  bool ok = true;
  auto set = [&ok, h](CURLoption option, auto value) {
    ok = ok && curl_easy_setopt(h, option, value) == CURLE_OK;
  };
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, is_https(request.url) ? "https" : "http,https");
  set(CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  set(CURLOPT_MAXREDIRS, kMaxRedirects);
  set(CURLOPT_CONNECTTIMEOUT_MS,
      static_cast<long>(std::chrono::milliseconds(settings.connect_timeout).count()));
  // No limit on the whole transfer, only on its rate: a big download on a slow but usable
  // line completes, a dead or trickling peer does not hold the job for ever.
  set(CURLOPT_LOW_SPEED_LIMIT, settings.min_transfer_rate);
  set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings.stall_timeout.count()));
  if (request.deadline) set(CURLOPT_TIMEOUT, static_cast<long>(request.deadline->count()));
  set(CURLOPT_BUFFERSIZE, kReceiveBufferSize);
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_HTTPHEADER, headers.get());
  if (!settings.user_agent.empty()) set(CURLOPT_USERAGENT, settings.user_agent.c_str());
  set(CURLOPT_ERRORBUFFER, curl_words);
  set(CURLOPT_HEADERFUNCTION, &Transfer::header_callback);
  set(CURLOPT_HEADERDATA, &transfer);
  set(CURLOPT_WRITEFUNCTION, &Transfer::body_callback);
  set(CURLOPT_WRITEDATA, &transfer);
  if (request.method == "POST") {
    const std::string empty;
    const std::string& body = request.body ? *request.body : empty;
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    set(CURLOPT_COPYPOSTFIELDS, body.c_str());
  } else if (request.method != "GET") {
    set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.body) {
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
      set(CURLOPT_COPYPOSTFIELDS, request.body->c_str());
    }
  }
  if (settings.extra_ca_file) {
    ok = ok && trust_extra_authority(h, settings.extra_ca_file->c_str());
  }
  if (!ok) return fail(HttpFailure::builder(request.url));

  auto started = Clock::now();
  CURLcode code = curl_easy_perform(h);
  // Bytes that arrived before a failure are handed on too: they were received.
  if (!transfer.handler_failed()) transfer.flush();
  if (code == CURLE_OK && !transfer.handler_failed()) transfer.deliver_head_if_pending();
  if (auto error = transfer.take_handler_error()) return fail(std::move(*error));
  if (code != CURLE_OK) {
    LauncherError error = failure_for(code, h, transfer, settings, request, Clock::now() - started);
    for (auto& note : tls_notes(code, h, curl_words)) error.note(std::move(note));
    return fail(std::move(error));
  }
  return {};
}

Result<HttpResponse> http_fetch(const HttpSettings& settings, const HttpRequest& request) {
  HttpResponse response;
  TRY(http_stream(
      settings, request,
      [&response](const HttpResponseHead& head) -> Result<void> {
        response.head = head;
        return {};
      },
      [&response](std::span<const std::byte> chunk) -> Result<void> {
        if (response.body.size() + chunk.size() > kMaxFetchBody) {
          return fail(HttpFailure::body(response.head.url));
        }
        response.body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
        return {};
      }));
  return response;
}

HttpFailure status_failure(const HttpResponseHead& head, const std::string& url) {
  return HttpFailure::status_code(head.status, head.reason, url);
}

}  // namespace tavon
