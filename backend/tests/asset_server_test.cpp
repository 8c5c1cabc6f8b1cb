/*
 * Tests the serving of built-in assets at the app's own addresses: how a Range header is read,
 * what status, headers and body a reply has, and which addresses count as the app's. Expected
 * bodies come from decompressing the same asset table the server is given, so the comparison is
 * with the table and not with files on disk. The last two tests need no server and check the start
 * address and the origin rules directly.
 */
#include "shell/asset_server.hpp"

#include <gtest/gtest.h>

#include "shell/app_config.hpp"
#include "shell/app_origin.hpp"

namespace tavon::shell {
namespace {

// Both ends of a range are inclusive. With 100 bytes, a suffix of 30 starts at 100 - 30 = 70 and
// ends at 99, and an end past the body is pulled back to 99.
TEST(ByteRange, FollowsHttpRangeRulesForOneRange) {
  struct Case {
    std::optional<std::string_view> header;
    std::uint64_t size;
    std::optional<ByteRange> expected;
  };
  // A first byte after the last cannot be a real range, so this pair marks one that selects
  // nothing. It differs from nullopt, which means that the header has no effect.
  constexpr ByteRange kUnsatisfiable{1, 0};
  const Case cases[] = {
      {std::nullopt, 100, std::nullopt},
      {"bytes=0-1", 100, ByteRange{0, 1}},  // the media player's first probe
      {"bytes=10-", 100, ByteRange{10, 99}},
      {"bytes=90-500", 100, ByteRange{90, 99}},
      {"bytes=-30", 100, ByteRange{70, 99}},
      {"bytes=-500", 100, ByteRange{0, 99}},
      {" Bytes = 5 - 6 ", 100, ByteRange{5, 6}},
      {"bytes=100-", 100, kUnsatisfiable},
      {"bytes=-0", 100, kUnsatisfiable},
      {"bytes=0-", 0, kUnsatisfiable},
      // Ignored, so the whole body goes out: other units, several ranges, nonsense.
      {"items=0-1", 100, std::nullopt},
      {"bytes=0-1,5-6", 100, std::nullopt},
      {"bytes=6-5", 100, std::nullopt},
      {"bytes=a-b", 100, std::nullopt},
      {"bytes=-", 100, std::nullopt},
      {"bytes 0-1", 100, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(byte_range(c.header, c.size), c.expected) << c.header.value_or("(none)");
  }
}

class AssetServerTest : public ::testing::Test {
 protected:
  // A real asset: the served bytes are its decompressed content.
  const Asset& video = *find_asset(embedded_assets(), "/assets/hero.mp4");
  // Members are initialised in the order they are declared, so the asset this reads must stay
  // above it.
  std::string video_bytes = decompress(video).value();
  AssetServer server{embedded_assets()};
};

TEST_F(AssetServerTest, ServesWholeFilesWithTypeLengthAndRangeSupport) {
  auto page = server.respond("tavon://localhost/", std::nullopt);
  EXPECT_EQ(page.status, 200);
  // Asked for in lower case here and in mixed case for the script below, so the lookup has to
  // ignore case.
  EXPECT_EQ(*page.header("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(*page.header("Accept-Ranges"), "bytes");
  EXPECT_EQ(*page.header("Content-Length"), std::to_string(page.body().size()));
  EXPECT_EQ(page.body(), decompress(*find_asset(embedded_assets(), "/index.html")).value());
  // An absent header is a null pointer, which is why the lines above may dereference only headers
  // that must be there.
  EXPECT_EQ(page.header("Content-Range"), nullptr);

  // The query and the fragment take no part in the lookup.
  auto script = server.respond("tavon://localhost/main.js?v=2#top", std::nullopt);
  EXPECT_EQ(script.status, 200);
  EXPECT_EQ(*script.header("Content-Type"), "text/javascript; charset=utf-8");
}

TEST_F(AssetServerTest, ServesTheRangesAMediaPlayerAsksFor) {
  const std::string size = std::to_string(video_bytes.size());
  auto probe = server.respond(app_url("/assets/hero.mp4"), "bytes=0-1");
  EXPECT_EQ(probe.status, 206);
  EXPECT_EQ(*probe.header("Content-Range"), "bytes 0-1/" + size);
  EXPECT_EQ(*probe.header("Content-Length"), "2");
  EXPECT_EQ(*probe.header("Content-Type"), "video/mp4");
  EXPECT_EQ(probe.body(), video_bytes.substr(0, 2));

  auto tail = server.respond(app_url("/assets/hero.mp4"), "bytes=1000-");
  EXPECT_EQ(tail.status, 206);
  // The open end is filled in with the last index, one less than the size.
  EXPECT_EQ(*tail.header("Content-Range"),
            "bytes 1000-" + std::to_string(video_bytes.size() - 1) + "/" + size);
  // Compared inside EXPECT_TRUE so that a failure does not print the video's bytes.
  EXPECT_TRUE(tail.body() == std::string_view(video_bytes).substr(1000));

  // The first index past the end equals the size, so this is the smallest start that cannot be
  // satisfied.
  auto beyond = server.respond(app_url("/assets/hero.mp4"), "bytes=" + size + "-");
  EXPECT_EQ(beyond.status, 416);
  EXPECT_EQ(*beyond.header("Content-Range"), "bytes */" + size);
  EXPECT_TRUE(beyond.body().empty());

  // A range of another file after the video is that file's, not the cached video's.
  auto style = server.respond(app_url("/styles.css"), "bytes=0-3");
  EXPECT_EQ(style.body(), decompress(*find_asset(embedded_assets(), "/styles.css"))->substr(0, 4));
}

TEST_F(AssetServerTest, AnswersNotFoundOutsideTheTableOrTheOrigin) {
  // Each address misses in its own way: an unknown file, another host, another scheme, a host that
  // merely begins with the right name, an explicit port, and a file address. The Range header must
  // not turn any of them into a 206 or 416.
  for (std::string_view uri : {"tavon://localhost/missing.js", "tavon://otherhost/index.html",
                               "https://localhost/index.html", "tavon://localhost.evil/index.html",
                               "tavon://localhost:8080/index.html", "file:///index.html"}) {
    auto response = server.respond(uri, "bytes=0-1");
    EXPECT_EQ(response.status, 404) << uri;
    EXPECT_EQ(response.body(), "not found");
  }
}

TEST_F(AssetServerTest, ReportsACorruptAssetInsteadOfServingIt) {
  Asset broken = video;
  // The copy keeps its path and declared size while its data ends after 100 bytes, so
  // decompression cannot complete. The shared table stays intact.
  broken.compressed = video.compressed.first(100);
  const Asset table[] = {broken};
  AssetServer corrupt(table);
  auto response = corrupt.respond(app_url("/assets/hero.mp4"), std::nullopt);
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.body(), "corrupt built-in asset /assets/hero.mp4");
}

TEST(StartAddress, IsTheStartPageAtTheAppsOriginWhenItIsBuiltIn) {
  AppConfig config = *launcher_app_config();
  EXPECT_EQ(start_address(config), "tavon://localhost/index.html");
  // The slash is accepted as a built-in page and stays a slash in the address; it is not spelled
  // out as index.html.
  config.window.start_page = "/";
  EXPECT_EQ(start_address(config), "tavon://localhost/");
  // The second name belongs to a real page but lacks the leading slash, and lookups do not add
  // one.
  for (std::string_view missing : {"/missing.html", "index.html", ""}) {
    config.window.start_page = missing;
    EXPECT_EQ(start_address(config), std::unexpected("the start page " + std::string(missing) +
                                                     " is not among the built-in assets"));
  }
}

TEST(AppOrigin, NamesOnlyTheTopOfTheAppsOwnOrigin) {
  EXPECT_EQ(app_url("/index.html"), "tavon://localhost/index.html");
  EXPECT_EQ(app_path("tavon://localhost/assets/hero.mp4?x#y"), "/assets/hero.mp4");
  EXPECT_EQ(app_path("tavon://localhost/"), "/");
  // Matching the host as a bare prefix would let this one through and yield a wrong path.
  EXPECT_EQ(app_path("tavon://localhostx/index.html"), std::nullopt);
  EXPECT_TRUE(is_app_origin("tavon", "localhost", 0));
  EXPECT_FALSE(is_app_origin("tavon", "localhost", 80));
  EXPECT_FALSE(is_app_origin("https", "localhost", 0));
  EXPECT_FALSE(is_app_origin("tavon", "example.com", 0));
  EXPECT_FALSE(is_app_origin("file", "", 0));
}

}  // namespace
}  // namespace tavon::shell
