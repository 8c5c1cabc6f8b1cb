#include "shell/assets.hpp"

#include <brotli/decode.h>

namespace tavon::shell {

const Asset* find_asset(std::span<const Asset> assets, std::string_view path) {
  if (path == "/") path = "/index.html";
  for (const Asset& asset : assets) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

std::expected<std::string, std::string> decompress(const Asset& asset) {
  std::string bytes(asset.size, '\0');
  std::size_t size = bytes.size();
  auto status = BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &size,
                                        reinterpret_cast<uint8_t*>(bytes.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || size != asset.size) {
    return std::unexpected("corrupt built-in asset " + std::string(asset.path));
  }
  return bytes;
}

}  // namespace tavon::shell
