// The macOS bundle's pieces that do not need a Mac: its Info.plist as configured by the
// build, and the icon set it carries.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <regex>
#include <vector>

#include "build_config.hpp"
#include "support/fixtures.hpp"

namespace tavon {
namespace {

const std::filesystem::path kBackendDir =
    std::filesystem::path(__FILE__).parent_path().parent_path();

std::uint32_t big_endian(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i)
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// The plist's entries, each value as text: a string's own text, "true" or
// "false", an array's strings joined with ",".
std::map<std::string, std::string> plist_entries(const std::string& plist) {
  std::map<std::string, std::string> entries;
  const std::regex entry(R"(<key>([^<]+)</key>\s*(?:)"
                         R"(<string>([^<]*)</string>|<(true|false)/>|)"
                         R"(<array>((?:\s*<string>[^<]*</string>)*)\s*</array>))");
  const std::regex item(R"(<string>([^<]*)</string>)");
  for (std::sregex_iterator it(plist.begin(), plist.end(), entry), end; it != end; ++it) {
    const auto& match = *it;
    std::string value = match[2].matched ? match[2].str() : match[3].str();
    if (match[4].matched) {
      std::string items = match[4];
      for (std::sregex_iterator i(items.begin(), items.end(), item); i != end; ++i)
        value += (value.empty() ? "" : ",") + (*i)[1].str();
    }
    entries[match[1]] = value;
  }
  return entries;
}

TEST(MacBundle, InfoPlistCarriesTheApplicationsIdentity) {
  std::string plist = test::read_text(std::filesystem::path(TAVON_BINARY_DIR) / "macos/Info.plist");
  ASSERT_FALSE(plist.empty());
  EXPECT_EQ(plist.find('@'), std::string::npos) << "an unconfigured @VARIABLE@ is left";
  auto entries = plist_entries(plist);
  const std::map<std::string, std::string> expected = {
      // The build's own identity and version.
      {"CFBundleIdentifier", build::kBundleIdentifier},
      {"CFBundleName", build::kProductName},
      {"CFBundleDisplayName", build::kProductName},
      {"CFBundleShortVersionString", build::kVersion},
      {"CFBundleVersion", build::kVersion},
      // What macOS needs to start it as an application on the Macs it is built for.
      {"CFBundleExecutable", "launcher"},
      {"CFBundlePackageType", "APPL"},
      {"NSPrincipalClass", "NSApplication"},
      {"LSMinimumSystemVersion", "12.0"},
      {"LSArchitecturePriority", "arm64"},
      {"NSHighResolutionCapable", "true"},
  };
  for (const auto& [key, value] : expected) EXPECT_EQ(entries[key], value) << key;
  // The icon it names is one the bundle carries.
  EXPECT_EQ(entries["CFBundleIconFile"], "icon.icns");
  EXPECT_TRUE(
      std::filesystem::is_regular_file(kBackendDir / "icons" / entries["CFBundleIconFile"]));
}

TEST(MacBundle, IconSetComesInTheSizesTheBundleNames) {
  // PNG: the IHDR chunk's width and height follow the 8-byte signature and 8-byte header.
  for (auto [name, side] : {std::pair{"32x32.png", 32u},
                            {"128x128.png", 128u},
                            {"128x128@2x.png", 256u},
                            {"icon-source.png", 1024u}}) {
    std::string png = test::read_text(kBackendDir / "icons" / name);
    ASSERT_GT(png.size(), 24u) << name;
    EXPECT_EQ(png.substr(1, 3), "PNG") << name;
    EXPECT_EQ(big_endian(png, 16), side) << name;
    EXPECT_EQ(big_endian(png, 20), side) << name;
  }

  // icns: "icns", total length, then elements of type and length; macOS picks the
  // 1024-pixel one for Retina Docks, the small ones for lists.
  std::string icns = test::read_text(kBackendDir / "icons/icon.icns");
  ASSERT_GT(icns.size(), 8u);
  EXPECT_EQ(icns.substr(0, 4), "icns");
  EXPECT_EQ(big_endian(icns, 4), icns.size());
  std::vector<std::string> types;
  for (std::size_t at = 8; at + 8 <= icns.size(); at += big_endian(icns, at + 4)) {
    types.push_back(icns.substr(at, 4));
    if (big_endian(icns, at + 4) < 8) break;
  }
  for (const char* type : {"il32", "it32", "ic08", "ic09", "ic10"}) {
    EXPECT_NE(std::find(types.begin(), types.end(), type), types.end()) << type;
  }

  // ico: reserved 0, type 1, then the image count.
  std::string ico = test::read_text(kBackendDir / "icons/icon.ico");
  ASSERT_GT(ico.size(), 6u);
  EXPECT_EQ(ico.substr(0, 4), std::string("\0\0\1\0", 4));
  EXPECT_GE(static_cast<unsigned char>(ico[4]), 4);
}

}  // namespace
}  // namespace tavon
