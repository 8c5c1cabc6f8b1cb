#pragma once
// The command line of tavon-publish.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "key_input.hpp"

namespace tavon::release {

inline constexpr const char* kDefaultManifestName = "morvek-dev.json";

struct PublishOptions {
  std::string project;
  std::string channel;
  std::string version;
  std::string build_id;
  std::string executable;
  std::string server_name;
  std::string server_host;
  std::uint16_t server_port = 0;
  std::string base_url;  // without a trailing "/"
  std::optional<std::string> patch_notes_url;
  std::optional<std::string> known_issues_url;
  std::optional<std::string> feedback_url;
  // Signing: the private keys in the order given (one signature each), how long the
  // manifest stays valid, and its sequence number (none: chosen by publish).
  std::vector<KeySource> sign_keys;
  std::chrono::seconds expires_in = std::chrono::days(30);
  std::optional<std::uint64_t> sequence;
  // Deliberate exceptions to the refusals that guard a release folder.
  bool allow_unsigned = false;   // an unsigned manifest over a signed one
  bool replace_archive = false;  // the same version and build id with other bytes
  std::string manifest_name = kDefaultManifestName;
  // Patches to this release: from the newest `patches` earlier releases in OUT_DIR, and
  // from each release named by a manifest file or address in `previous`.
  std::size_t patches = 3;
  std::vector<std::string> previous;
  std::filesystem::path build_dir;
  std::filesystem::path out_dir;
};

// `tavon-publish launcher`: the launcher app itself, for its self-update feed.
struct LauncherOptions {
  std::string version;
  std::string base_url;  // without a trailing "/"
  // None: "mac" for a .app, "other" for a folder of programs.
  std::optional<std::string> platform;
  // None: the bundle's LSMinimumSystemVersion, or "0" (any) for a folder of programs.
  std::optional<std::string> minimum_system_version;
  // Signing, as for a manifest; a feed is always signed.
  std::vector<KeySource> sign_keys;
  std::chrono::seconds expires_in = std::chrono::days(30);
  std::optional<std::uint64_t> sequence;
  std::filesystem::path app;
  std::filesystem::path out_dir;
};

struct VerifyOptions {
  std::vector<std::filesystem::path> release_keys;
  std::uint64_t accepted = 0;      // the highest sequence the launcher accepted before
  std::filesystem::path document;  // a manifest or a launcher feed
};

extern const char* const kPublishUsage;

// Either the options, "help" when help was asked for, or an error message. Also refuses
// values the launcher would refuse to install.
struct HelpRequested {};
std::expected<std::variant<PublishOptions, HelpRequested>, std::string> parse_publish_options(
    const std::vector<std::string>& args);

// The arguments after "launcher".
std::expected<std::variant<LauncherOptions, HelpRequested>, std::string> parse_launcher_options(
    const std::vector<std::string>& args);

// The arguments after "verify".
std::expected<std::variant<VerifyOptions, HelpRequested>, std::string> parse_verify_options(
    const std::vector<std::string>& args);

}  // namespace tavon::release
