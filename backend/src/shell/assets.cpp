/*
 * Finds a built-in file by a linear scan of the table and unpacks it into a new string on every
 * call, so the caller owns the result.
 */
#include "shell/assets.hpp"

#include <utility>

#include "shell/brotli.hpp"

namespace tavon::shell {

const Asset* find_asset(std::span<const Asset> assets, std::string_view path) {
  if (path == "/") path = "/index.html";
  for (const Asset& asset : assets) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

std::expected<std::string, std::string> decompress(const Asset& asset) {
  auto bytes = brotli_decode(asset.compressed, asset.size);
  if (!bytes) return std::unexpected("corrupt built-in asset " + std::string(asset.path));
  return std::move(*bytes);
}

}  // namespace tavon::shell
