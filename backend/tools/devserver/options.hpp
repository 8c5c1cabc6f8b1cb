/*
 * Describes the parsed command line as a variant with one alternative per mode, so that main can
 * pick the mode by type and hand over only the settings that mode needs.
 */
#pragma once
// The command line of tavon-devserver.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tavon::release {

struct ServeOptions {
  // Has no default; the parser fails unless --root was given.
  std::filesystem::path root;
  std::string host = "127.0.0.1";
  int port = 8765;  // 0: any free port
  std::optional<std::filesystem::path> users;
  // Set together with key or not at all; its presence selects HTTPS.
  std::optional<std::filesystem::path> cert;
  std::optional<std::filesystem::path> key;
  // Plain HTTP only; unset: the server's defaults.
  std::optional<std::chrono::milliseconds> idle_limit;
  std::optional<std::chrono::milliseconds> request_limit;
};

struct HashPasswordOptions {
  std::string username;
};

struct ShowHelp {};

using DevServerCommand = std::variant<ServeOptions, HashPasswordOptions, ShowHelp>;

extern const char* const kDevServerUsage;

std::expected<DevServerCommand, std::string> parse_devserver_options(
    const std::vector<std::string>& args);

}  // namespace tavon::release
