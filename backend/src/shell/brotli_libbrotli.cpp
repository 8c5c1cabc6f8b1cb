/*
 * Decodes in one call into a buffer of exactly the expected size: a longer stream fails in the
 * decoder, a shorter one at the size comparison.
 */
#include <brotli/decode.h>

#include "shell/brotli.hpp"

namespace tavon::shell {

std::optional<std::string> brotli_decode(std::span<const unsigned char> compressed,
                                         std::size_t size) {
  std::string bytes(size, '\0');
  // Holds the buffer's capacity going in and the bytes written coming out.
  std::size_t decoded = bytes.size();
  if (BrotliDecoderDecompress(compressed.size(), compressed.data(), &decoded,
                              reinterpret_cast<uint8_t*>(bytes.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != size) {
    return std::nullopt;
  }
  return bytes;
}

}  // namespace tavon::shell
