#pragma once
// The launcher app that `tavon-publish launcher` ships: what kind it is, the oldest system
// it runs on, and its entries as the archive holds them.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "build_tree.hpp"
#include "error.hpp"

namespace tavon::release {

struct LauncherApp {
  std::filesystem::path root;
  std::string folder_name;  // the archive's one top folder: "Tavon.app", "tavon"
  bool is_bundle = false;   // a macOS .app
  std::string info_plist;   // a bundle's Contents/Info.plist
};

// Looks at APP: a folder named *.app holding Contents/Info.plist, or a folder holding the
// launcher's programs, among them an executable launcher-cli (what the launcher runs to
// check a new version before it takes it). The error says what is wrong with it.
std::expected<LauncherApp, std::string> inspect_launcher_app(const std::filesystem::path& app);

// The oldest system the app runs on when no option names one: a bundle's
// LSMinimumSystemVersion ("0" when it has none), "0" (any) for a folder of programs.
std::expected<std::string, std::string> default_minimum_system_version(const LauncherApp& app);

// Why a bundle cannot be offered as `version`, or none: its Info.plist names another
// (CFBundleShortVersionString). A launcher that took it would find itself still older than
// the feed, and update to the same app again and again.
std::optional<std::string> bundle_version_problem(const LauncherApp& app, std::string_view version);

// The string `key` names in an XML property list, none when it names none; an error for a
// binary property list, or a value that is not a string.
std::expected<std::optional<std::string>, std::string> plist_string(std::string_view plist,
                                                                    std::string_view key);

// The app's entries named inside its own folder ("Tavon.app/Contents/..."), that folder
// first, so that the archive unpacks to the app itself.
Result<std::vector<BuildEntry>> list_app_entries(const LauncherApp& app);

}  // namespace tavon::release
