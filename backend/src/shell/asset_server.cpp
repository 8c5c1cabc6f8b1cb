/*
 * Turns a request's address and Range header into a complete response. respond() maps the address
 * to an asset, decompresses it unless it is the one already cached, and lets byte_range() decide
 * between the whole body, one part or a refusal. Responses share the cached bytes instead of
 * copying them, and mark their part by offset and size.
 */
#include "shell/asset_server.hpp"

#include <algorithm>
#include <charconv>

#include "shell/app_origin.hpp"
#include "text.hpp"

namespace tavon::shell {
namespace {

std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

AssetResponse plain_text(int status, std::string_view reason, std::string text) {
  AssetResponse response;
  response.status = status;
  response.reason = reason;
  response.headers = {{"Content-Type", "text/plain; charset=utf-8"},
                      {"Content-Length", std::to_string(text.size())}};
  response.body_size = text.size();
  // Moved last: the length header and body_size above still read the text.
  response.bytes = std::make_shared<const std::string>(std::move(text));
  return response;
}

// The mark for a range that cannot be served: first > last, which no servable range has. respond()
// tests for just that.
constexpr ByteRange kUnsatisfiable{1, 0};

}  // namespace

std::optional<ByteRange> byte_range(std::optional<std::string_view> header, std::uint64_t size) {
  if (!header) return std::nullopt;
  std::string_view text = trim(*header, kHttpBlanks);
  auto equals = text.find('=');
  // Other units, several ranges and malformed headers are ignored: the whole body is sent.
  if (equals == std::string_view::npos ||
      !equals_ignoring_case(trim(text.substr(0, equals), kHttpBlanks), "bytes")) {
    return std::nullopt;
  }
  std::string_view range_text = trim(text.substr(equals + 1), kHttpBlanks);
  auto dash = range_text.find('-');
  if (dash == std::string_view::npos || range_text.find(',') != std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view first_text = trim(range_text.substr(0, dash), kHttpBlanks);
  std::string_view last_text = trim(range_text.substr(dash + 1), kHttpBlanks);
  if (first_text.empty()) {
    // "-N": the last N bytes.
    auto suffix = number(last_text);
    if (!suffix) return std::nullopt;
    // Besides refusing "-0", this keeps size - 1 below from wrapping around for an empty body.
    if (*suffix == 0 || size == 0) return kUnsatisfiable;
    // A suffix longer than the body means all of it: "-500" of 200 bytes gives 0 to 199, of 1000
    // bytes 500 to 999.
    return ByteRange{size - std::min(*suffix, size), size - 1};
  }
  auto first = number(first_text);
  if (!first) return std::nullopt;
  std::optional<std::uint64_t> last;
  if (!last_text.empty()) {
    last = number(last_text);
    if (!last || *last < *first) return std::nullopt;
  }
  // Also catches every first position in an empty body, so size - 1 is not reached with size 0. An
  // end that is open or too far is cut to the last byte: "900-2000" of 1000 bytes gives 900 to
  // 999.
  if (*first >= size) return kUnsatisfiable;
  return ByteRange{*first, std::min(last.value_or(size - 1), size - 1)};
}

const std::string* AssetResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equals_ignoring_case(key, name)) return &value;
  }
  return nullptr;
}

AssetResponse AssetServer::respond(std::string_view uri, std::optional<std::string_view> range) {
  auto path = app_path(uri);
  const Asset* asset = path ? find_asset(assets_, *path) : nullptr;
  if (!asset) return plain_text(404, "Not Found", "not found");
  // Compared by address, so an asset is known by its place in the table. The cache changes only
  // after decompression succeeds; a failure leaves the earlier asset and its bytes paired.
  // Responses already given out keep the old bytes alive through their shared pointer.
  if (asset != cached_asset_) {
    auto bytes = decompress(*asset);
    if (!bytes) return plain_text(500, "Internal Server Error", bytes.error());
    cached_bytes_ = std::make_shared<const std::string>(std::move(*bytes));
    cached_asset_ = asset;
  }
  const std::uint64_t size = cached_bytes_->size();
  const std::string whole = std::to_string(size);

  AssetResponse response;
  response.reason = "OK";
  response.headers = {{"Content-Type", std::string(asset->content_type)},
                      {"Accept-Ranges", "bytes"},
                      {"Cache-Control", "no-cache"}};
  response.bytes = cached_bytes_;
  auto wanted = byte_range(range, size);
  // The body stays empty because body_size is still 0, although `bytes` is set.
  if (wanted && wanted->first > wanted->last) {
    response.status = 416;
    response.reason = "Range Not Satisfiable";
    response.headers.emplace_back("Content-Range", "bytes */" + whole);
    response.headers.emplace_back("Content-Length", "0");
    return response;
  }
  ByteRange sent = wanted.value_or(ByteRange{0, size == 0 ? 0 : size - 1});
  response.body_offset = static_cast<std::size_t>(sent.first);
  // Both ends are included, hence the + 1: 900 to 999 is 100 bytes. An empty body needs its own
  // case, as its placeholder range 0 to 0 would count as one byte.
  response.body_size = size == 0 ? 0 : static_cast<std::size_t>(sent.last - sent.first + 1);
  if (wanted) {
    response.status = 206;
    response.reason = "Partial Content";
    response.headers.emplace_back("Content-Range", "bytes " + std::to_string(sent.first) + "-" +
                                                       std::to_string(sent.last) + "/" + whole);
  }
  response.headers.emplace_back("Content-Length", std::to_string(response.body_size));
  return response;
}

}  // namespace tavon::shell
