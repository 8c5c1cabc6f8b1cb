#include "shell/assets.hpp"

#ifdef __APPLE__
#include <compression.h>
#else
#include <brotli/decode.h>
#endif

namespace tavon::shell {

const Asset* find_asset(std::span<const Asset> assets, std::string_view path) {
  if (path == "/") path = "/index.html";
  for (const Asset& asset : assets) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

std::expected<std::string, std::string> decompress(const Asset& asset) {
#ifdef __APPLE__
  // macOS decodes Brotli itself (libcompression, macOS 12 and later), so the launcher
  // carries no library of its own for it. One byte of room shows a too-long stream.
  std::string bytes(asset.size + 1, '\0');
  std::size_t size = compression_decode_buffer(
      reinterpret_cast<uint8_t*>(bytes.data()), bytes.size(), asset.compressed.data(),
      asset.compressed.size(), nullptr, COMPRESSION_BROTLI);
  bool decoded = size == asset.size;
  bytes.resize(asset.size);
#else
  std::string bytes(asset.size, '\0');
  std::size_t size = bytes.size();
  bool decoded = BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &size,
                                         reinterpret_cast<uint8_t*>(bytes.data())) ==
                     BROTLI_DECODER_RESULT_SUCCESS &&
                 size == asset.size;
#endif
  if (!decoded) return std::unexpected("corrupt built-in asset " + std::string(asset.path));
  return bytes;
}

}  // namespace tavon::shell
