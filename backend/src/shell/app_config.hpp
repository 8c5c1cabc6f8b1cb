#pragma once
// The launcher's fixed configuration: its identity, its one window, the page's built-in
// files and the page's permissions. Built once at start-up and never changed.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <functional>
#include <string_view>

#include "shell/assets.hpp"
#include "shell/permissions.hpp"

namespace tavon::shell {

struct SemanticVersion {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release;  // after "-", without it
  std::string build;        // after "+", without it
};

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text);

struct AppIdentity {
  std::string_view name;
  SemanticVersion version;
  std::string_view version_text;
  std::string_view identifier;  // reverse-domain; names the per-user folders
  std::string_view description;
  std::string_view executable;
};

inline constexpr int kWindowIconSize = 32;
// The 32 x 32 window icon as straight RGBA rows (window_icon.cpp, generated).
std::span<const unsigned char, kWindowIconSize * kWindowIconSize * 4> window_icon_rgba();

struct WindowSettings {
  std::string_view label;
  std::string_view title;
  std::string_view start_page;  // a path of the asset table
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
  bool resizable = false;
  bool maximizable = true, minimizable = true, closable = true;
  bool decorated = false;
  bool zoom_hotkeys = false;
  bool developer_tools = false;
  std::span<const unsigned char, kWindowIconSize * kWindowIconSize * 4> icon_rgba;
};

struct AppConfig {
  AppIdentity identity;
  WindowSettings window;
  std::span<const Asset> assets;
  const PagePermissions* permissions = nullptr;
  // Called once, on the event loop's thread, when the page has decided its first offer
  // (offer_watch.js); none: the page is not watched.
  std::function<void()> on_first_offer = {};
};

// The launcher's configuration; fails only when the build's values are unusable.
std::expected<AppConfig, std::string> launcher_app_config();

// The address every backend opens first: the start page at the app's own origin. Fails,
// before any window is made, when the start page is not among the built-in assets.
std::expected<std::string, std::string> start_address(const AppConfig& config);

}  // namespace tavon::shell
