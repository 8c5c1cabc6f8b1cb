/*
 * Checks the page files built into the program against their sources on disk, along with their
 * types, their lookup by path and the report of damaged data. The main script is the one file
 * whose bytes may differ from its source, because the build writes the manifest address into it.
 * It is therefore compared after that replacement has been undone.
 */
#include "shell/assets.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>

#include "build_config.hpp"
#include "support/fixtures.hpp"

namespace tavon::shell {
namespace {

// Asset paths start with a slash, and joining an absolute path would discard the page directory.
// The relative part of /main.js is main.js, which lands inside it.
std::string source_file(std::string_view path) {
  return test::read_text(std::filesystem::path(TAVON_PAGE_DIR) /
                         std::filesystem::path(path).relative_path());
}

TEST(EmbeddedAssets, HoldTheEightPageFilesWithTheirTypesAndExactBytes) {
  const std::pair<std::string_view, std::string_view> expected[] = {
      {"/index.html", "text/html; charset=utf-8"}, {"/main.js", "text/javascript; charset=utf-8"},
      {"/styles.css", "text/css; charset=utf-8"},  {"/assets/logo.png", "image/png"},
      {"/assets/hero.png", "image/png"},           {"/assets/hero_poster.jpg", "image/jpeg"},
      {"/assets/hero.mp4", "video/mp4"},           {"/assets/fonts/Orbitron.ttf", "font/ttf"},
  };
  // Equal counts, with each of the distinct paths found below, leave no room for an unlisted
  // asset.
  ASSERT_EQ(embedded_assets().size(), std::size(expected));
  for (auto [path, type] : expected) {
    const Asset* asset = find_asset(embedded_assets(), path);
    ASSERT_NE(asset, nullptr) << path;
    EXPECT_EQ(asset->content_type, type);
    auto bytes = decompress(*asset);
    ASSERT_TRUE(bytes) << bytes.error();
    std::string original = source_file(path);
    // Two empty strings would compare equal and prove nothing.
    ASSERT_FALSE(original.empty()) << path;
    if (path != "/main.js") {
      EXPECT_TRUE(*bytes == original) << path << " differs from its source";
    }
  }
}

TEST(EmbeddedAssets, MainScriptCarriesTheBuildsManifestAddress) {
  auto script = decompress(*find_asset(embedded_assets(), "/main.js"));
  ASSERT_TRUE(script);
  EXPECT_EQ(script->find("@TAVON_MANIFEST_URL@"), std::string::npos);
  // The quotes are part of the search, so the address must fill a whole string literal in the
  // script.
  EXPECT_NE(script->find('"' + std::string(build::kManifestUrl) + '"'), std::string::npos);
  // Nothing else changed: putting the marker back gives the source file.
  std::string restored = *script;
  // Each pass puts back one marker and searches on from there, so repeated uses of the address are
  // all restored.
  for (auto at = restored.find(build::kManifestUrl); at != std::string::npos;
       at = restored.find(build::kManifestUrl, at)) {
    restored.replace(at, std::string_view(build::kManifestUrl).size(), "@TAVON_MANIFEST_URL@");
  }
  EXPECT_TRUE(restored == source_file("/main.js"));
}

TEST(EmbeddedAssets, LookUpIsExactWithSlashNamingTheStartPage) {
  EXPECT_EQ(find_asset(embedded_assets(), "/")->path, "/index.html");
  // Apart from the lone slash nothing is normalised: case, dot segments, a trailing slash and a
  // missing leading one all count as differences.
  for (std::string_view path : {"", "index.html", "/INDEX.html", "/assets/",
                                "/assets/../index.html", "/index.html/", "/missing.js"}) {
    EXPECT_EQ(find_asset(embedded_assets(), path), nullptr) << path;
  }
}

TEST(EmbeddedAssets, CorruptDataIsReportedNotServed) {
  const Asset& real = *find_asset(embedded_assets(), "/styles.css");
  Asset truncated = real;
  truncated.compressed = real.compressed.first(real.compressed.size() / 2);
  // Here the compressed data is intact and only the declared size is off by one, so decompressing
  // without an error is not enough: the length has to be compared as well.
  Asset wrong_size = real;
  wrong_size.size = real.size + 1;
  for (const Asset& broken : {truncated, wrong_size}) {
    auto bytes = decompress(broken);
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error(), "corrupt built-in asset /styles.css");
  }
}

}  // namespace
}  // namespace tavon::shell
