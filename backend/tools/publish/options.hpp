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

namespace tavon::release {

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
  // Signing: the private key, how long the manifest stays valid, and its sequence number
  // (none: one more than the manifest already in OUT_DIR).
  std::optional<std::filesystem::path> sign_key;
  std::chrono::seconds expires_in = std::chrono::days(30);
  std::optional<std::uint64_t> sequence;
  std::filesystem::path build_dir;
  std::filesystem::path out_dir;
};

extern const char* const kPublishUsage;

// Either the options, "help" when help was asked for, or an error message. Also refuses
// values the launcher would refuse to install.
struct HelpRequested {};
std::expected<std::variant<PublishOptions, HelpRequested>, std::string> parse_publish_options(
    const std::vector<std::string>& args);

}  // namespace tavon::release
