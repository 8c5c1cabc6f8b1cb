#pragma once
// The HTTP client: a fresh client per request with default behaviour (redirects followed
// up to 10, http and https only, the system trust store), plus the connect and transfer
// rate limits of HttpSettings and the request's own deadline, if it has one. A request made over
// https never goes on over http, not even through a redirect. Failures are HttpFailure values with
// the texts the page knows.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "config.hpp"
#include "error.hpp"

namespace tavon {

struct HttpRequest {
  std::string method = "GET";  // "POST" sends `body`, or an empty body when it has none
  std::string url;
  // Sent as given ("Content-Type: application/json", "Authorization: Bearer ...").
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  // When false, an answer that redirects elsewhere fails as "error following redirect"
  // and nothing is sent to the new address: for requests that carry secrets.
  bool follow_redirects = true;
  // A limit on the whole exchange, connecting included (HttpSettings::reply_deadline);
  // none for a download, which may rightly take long on a slow line.
  std::optional<std::chrono::seconds> deadline;

  static HttpRequest get(std::string url) {
    HttpRequest request;
    request.url = std::move(url);
    return request;
  }
  static HttpRequest post(std::string url, std::optional<std::string> body = std::nullopt) {
    HttpRequest request;
    request.method = "POST";
    request.url = std::move(url);
    request.body = std::move(body);
    return request;
  }
  HttpRequest with_header(std::string name, std::string value) && {
    headers.emplace_back(std::move(name), std::move(value));
    return std::move(*this);
  }
  HttpRequest without_redirects() && {
    follow_redirects = false;
    return std::move(*this);
  }
  HttpRequest within(std::chrono::seconds limit) && {
    deadline = limit;
    return std::move(*this);
  }
};

struct HttpResponseHead {
  int status = 0;
  std::string reason;  // as the server sent it; empty when it sent none (HTTP/2)
  std::optional<std::uint64_t> content_length;  // none for a chunked or unstated body
  std::string url;                              // the address that answered, after any redirects
};

using HeadHandler = std::function<Result<void>(const HttpResponseHead&)>;
using ChunkHandler = std::function<Result<void>(std::span<const std::byte>)>;

// Sends the request and streams the response. on_head runs once, when the final
// response's head has arrived and before any body byte; it decides what a status means
// (nothing here fails on a status). on_chunk runs for each body chunk; small reads are
// gathered into chunks of at least 256 KiB (or whatever arrived within a quarter second),
// so a fast download costs few callbacks. An error from either handler ends the
// transfer and is returned unchanged.
Result<void> http_stream(const HttpSettings& settings, const HttpRequest& request,
                         const HeadHandler& on_head, const ChunkHandler& on_chunk);

struct HttpResponse {
  HttpResponseHead head;
  std::string body;
};

// Sends the request and reads the whole (small: at most 8 MiB) body, whatever the status.
Result<HttpResponse> http_fetch(const HttpSettings& settings, const HttpRequest& request);

// The failure for a response status of 400 or more, naming the given address.
HttpFailure status_failure(const HttpResponseHead& head, const std::string& url);

}  // namespace tavon
