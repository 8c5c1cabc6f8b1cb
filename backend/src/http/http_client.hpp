#pragma once
// The HTTP client: a fresh client per request with default behaviour (redirects followed
// up to 10, the system trust store), plus the connect and stall limits of HttpSettings.
// Failures are HttpFailure values with the texts the page knows.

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
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  // Header values kept out of the client's own diagnostics (a bearer token).
  bool sensitive_headers = false;
};

struct HttpResponseHead {
  int status = 0;
  std::string reason;  // as the server sent it; empty when it sent none
  std::optional<std::uint64_t> content_length;
};

using HeadHandler = std::function<Result<void>(const HttpResponseHead&)>;
using ChunkHandler = std::function<Result<void>(std::span<const std::byte>)>;

// Sends the request and streams the response. on_head runs once, when the final
// response's head has arrived and before any body byte; on_chunk runs for each body
// chunk. An error from either handler ends the transfer and is returned unchanged.
Result<void> http_stream(const HttpSettings& settings, const HttpRequest& request,
                         const HeadHandler& on_head, const ChunkHandler& on_chunk);

struct HttpResponse {
  HttpResponseHead head;
  std::string body;
};

// Sends the request and reads the whole (small) body.
Result<HttpResponse> http_fetch(const HttpSettings& settings, const HttpRequest& request);

// The failure for a response status of 400 or more, naming the request's address.
HttpFailure status_failure(const HttpResponseHead& head, const std::string& url);

}  // namespace tavon
