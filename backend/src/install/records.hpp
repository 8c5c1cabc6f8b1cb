#pragma once
// The release manifest and the install state, as decoded from the page or from
// "launcher.json", and their JSON forms.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json.hpp"
#include "time.hpp"

namespace tavon {

struct ServerInfo {
  std::string name;
  std::string host;
  std::uint16_t port = 0;
  bool operator==(const ServerInfo&) const = default;
};

// A patch that makes this build out of an earlier one (docs/patch-format.md).
struct PatchOffer {
  std::string from;  // the version it applies to
  std::string from_build_id;
  std::string url;
  std::string sha256;
  std::uint64_t size_bytes = 0;
  // The bytes of the files it writes (those not taken whole from the old build), so that
  // the room is checked before the download; none when the manifest does not say.
  std::optional<std::uint64_t> written_bytes = {};
};

struct PlatformBuild {
  std::string download_url;
  std::string sha256;
  std::uint64_t size_bytes = 0;
  std::string executable;
  // Optional in the manifest. A member that does not decode as a list of patches is taken
  // as none, and so is each patch that does not: the archive is always the way.
  std::vector<PatchOffer> patches = {};
};

struct ClientBuilds {
  std::optional<PlatformBuild> win64;
  std::optional<PlatformBuild> mac;

  // The entry named by a platform key; none for a key without an entry ("other").
  const std::optional<PlatformBuild>& for_platform(std::string_view key) const;
};

struct Manifest {
  std::string project;
  std::string channel;
  std::string latest_version;
  std::string build_id;
  std::optional<std::string> released_at;
  ClientBuilds client;
  ServerInfo server;
  std::optional<std::string> patch_notes_url;
  std::optional<std::string> feedback_url;
  std::optional<std::string> known_issues_url;
};

struct InstallState {
  std::string channel;
  std::string manifest_url;
  std::string installed_version;
  std::string installed_build_id;
  Timestamp installed_at;
  std::filesystem::path install_path;
  std::string executable;
  std::optional<ServerInfo> server;
  std::optional<Timestamp> last_checked;
  std::optional<std::string> last_error;
};

Decoded<ServerInfo> decode_server_info(const Json& value);
Decoded<PlatformBuild> decode_platform_build(const Json& value);
Decoded<ClientBuilds> decode_client_builds(const Json& value);
Decoded<Manifest> decode_manifest(const Json& value);
Decoded<InstallState> decode_install_state(const Json& value);

// Every key in field order; optional texts are written as null when absent. A platform
// without a build is left out of `client`. The launcher only reads manifests; the release
// tools write them with this.
Json encode_manifest(const Manifest& manifest);

// Every key, in field order, null for absent optionals. Fails only for an install path
// that is not valid UTF-8, when the value is dumped.
Json encode_install_state(const InstallState& state);

// Why `text` cannot be a plain file or folder name ("is empty", "contains \"/\""...), or
// none when it can. A manifest's project names the archive file and its version the
// install folder, so neither may be a path of its own.
std::optional<std::string> plain_name_problem(std::string_view text);

}  // namespace tavon
