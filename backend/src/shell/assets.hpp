#pragma once
// The page's files, built into the executable Brotli-compressed (tools/asset_pack) and
// decompressed each time they are served.

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace tavon::shell {

struct Asset {
  std::string_view path;          // "/index.html"
  std::string_view content_type;  // "text/html; charset=utf-8"
  std::size_t size;               // bytes once decompressed
  std::span<const unsigned char> compressed;
};

// The generated table (asset_table.cpp, written by asset_pack at build time).
std::span<const Asset> embedded_assets();

// The asset served for a request path: exact match, with "/" naming "/index.html".
const Asset* find_asset(std::span<const Asset> assets, std::string_view path);

// The asset's bytes, or why they cannot be had.
std::expected<std::string, std::string> decompress(const Asset& asset);

}  // namespace tavon::shell
