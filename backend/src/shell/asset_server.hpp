#pragma once
// Answers the web engine's requests for the app's own origin from the built-in assets,
// as an HTTP server would: a status, headers and a body, with single byte ranges for the
// media player, which reads the video piece by piece.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/assets.hpp"

namespace tavon::shell {

struct ByteRange {
  std::uint64_t first = 0, last = 0;  // both included
  bool operator==(const ByteRange&) const = default;
};

// How a Range header applies to a body of `size` bytes: nothing when the whole body is to
// be sent (no header, a header this server ignores), else the one range to send, or
// an unsatisfiable range (first > last).
std::optional<ByteRange> byte_range(std::optional<std::string_view> header, std::uint64_t size);

struct AssetResponse {
  int status = 200;
  std::string_view reason;
  std::vector<std::pair<std::string, std::string>> headers;
  // The body is bytes [body_offset, body_offset + body_size) of *bytes.
  std::shared_ptr<const std::string> bytes;
  std::size_t body_offset = 0, body_size = 0;

  std::string_view body() const {
    return bytes ? std::string_view(*bytes).substr(body_offset, body_size) : std::string_view();
  }
  const std::string* header(std::string_view name) const;
};

// Not thread-safe: each backend calls it from its event loop's thread only.
class AssetServer {
 public:
  explicit AssetServer(std::span<const Asset> assets) : assets_(assets) {}

  // The answer to a GET of `uri` carrying the given Range header.
  AssetResponse respond(std::string_view uri, std::optional<std::string_view> range);

 private:
  std::span<const Asset> assets_;
  // The last asset decompressed: the player asks for the video in many ranges in a row.
  const Asset* cached_asset_ = nullptr;
  std::shared_ptr<const std::string> cached_bytes_;
};

}  // namespace tavon::shell
