#pragma once
// Brotli decoding on the system's own decoder: libbrotli on Linux (brotli_libbrotli.cpp),
// libcompression on macOS (brotli_compression.cpp).

#include <cstddef>
#include <optional>
#include <span>
#include <string>

namespace tavon::shell {

// The decoded bytes when the stream decodes to exactly `size` bytes; none otherwise
// (corrupt, cut short or too long).
std::optional<std::string> brotli_decode(std::span<const unsigned char> compressed,
                                         std::size_t size);

}  // namespace tavon::shell
