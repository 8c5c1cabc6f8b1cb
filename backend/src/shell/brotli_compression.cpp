#include <compression.h>

#include "shell/brotli.hpp"

namespace tavon::shell {

// macOS decodes Brotli itself (libcompression, macOS 12 and later), so the launcher
// carries no library of its own for it.
std::optional<std::string> brotli_decode(std::span<const unsigned char> compressed,
                                         std::size_t size) {
  // One byte of room shows a too-long stream.
  std::string bytes(size + 1, '\0');
  std::size_t decoded =
      compression_decode_buffer(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size(),
                                compressed.data(), compressed.size(), nullptr, COMPRESSION_BROTLI);
  if (decoded != size) return std::nullopt;
  bytes.resize(size);
  return bytes;
}

}  // namespace tavon::shell
