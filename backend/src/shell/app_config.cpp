/*
 * Builds the launcher's configuration from the build's constants and the built-in assets, and
 * gives the address of its start page. The version text is parsed before anything else, so a bad
 * one comes back as an error and no configuration is made. start_address works on a finished
 * configuration and looks the start page up in the assets that configuration carries. Failures
 * travel as message texts, and no state is kept between calls.
 */
#include "shell/app_config.hpp"

#include <charconv>

#include "build_config.hpp"
#include "shell/app_origin.hpp"

namespace tavon::shell {
namespace {

std::expected<std::uint64_t, std::string> numeric_part(std::string_view part,
                                                       std::string_view text) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  bool leading_zero = part.size() > 1 && part.front() == '0';
  if (part.empty() || error != std::errc() || end != part.data() + part.size() || leading_zero) {
    return std::unexpected("invalid version `" + std::string(text) + "`");
  }
  return value;
}

}  // namespace

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  std::string_view core = text;
  // Both suffixes come off before the dots are looked for, since they may hold dots themselves:
  // "1.2.3-rc.1+5" gives the build "5", then the pre-release "rc.1", and leaves "1.2.3" as the
  // core.
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    version.build = core.substr(plus + 1);
    core = core.substr(0, plus);
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    version.pre_release = core.substr(dash + 1);
    core = core.substr(0, dash);
  }
  auto first_dot = core.find('.');
  auto second_dot = core.find('.', first_dot == std::string_view::npos ? 0 : first_dot + 1);
  if (first_dot == std::string_view::npos || second_dot == std::string_view::npos) {
    return std::unexpected("invalid version `" + std::string(text) + "`");
  }
  auto major = numeric_part(core.substr(0, first_dot), text);
  auto minor = numeric_part(core.substr(first_dot + 1, second_dot - first_dot - 1), text);
  auto patch = numeric_part(core.substr(second_dot + 1), text);
  if (!major) return std::unexpected(major.error());
  if (!minor) return std::unexpected(minor.error());
  if (!patch) return std::unexpected(patch.error());
  if ((text.find('-') != std::string_view::npos && version.pre_release.empty()) ||
      (text.find('+') != std::string_view::npos && version.build.empty())) {
    return std::unexpected("invalid version `" + std::string(text) + "`");
  }
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

// on_first_offer stays empty here; run() sets it on the result when the page has to be watched.
std::expected<AppConfig, std::string> launcher_app_config() {
  auto version = parse_semantic_version(build::kVersion);
  if (!version) return std::unexpected(version.error());
  return AppConfig{
      .identity =
          {
              .name = build::kProductName,
              .version = std::move(*version),
              .version_text = build::kVersion,
              .identifier = build::kBundleIdentifier,
              .description = "Tavon test launcher",
              .executable = "launcher",
          },
      .window =
          {
              .label = "main",
              .title = "Tavon",
              .start_page = "/index.html",
              .width = 1280,
              .height = 720,
              .min_width = 880,
              .min_height = 560,
              .resizable = false,
              .decorated = false,
              .zoom_hotkeys = false,
#ifdef TAVON_DEVELOPER_TOOLS
              .developer_tools = true,
#endif
              .icon_rgba = window_icon_rgba(),
          },
      .assets = embedded_assets(),
      .permissions = &launcher_permissions(),
  };
}

std::expected<std::string, std::string> start_address(const AppConfig& config) {
  if (!find_asset(config.assets, config.window.start_page)) {
    return std::unexpected("the start page " + std::string(config.window.start_page) +
                           " is not among the built-in assets");
  }
  return app_url(config.window.start_page);
}

}  // namespace tavon::shell
