#pragma once
// The release folder: the manifests already in it, read before publishing, and the
// manifest replaced as one step after.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "install/records.hpp"
#include "update/launcher_feed.hpp"

namespace tavon::release {

// The launcher's own update in a release folder: OUT_DIR/launcher/feed.json beside its
// archives. The site file (tools/nginx/tavon-release.conf) serves them by these names.
inline constexpr const char* kLauncherFolder = "launcher";
inline constexpr const char* kFeedFileName = "feed.json";

// A manifest found in the release folder.
struct ExistingRelease {
  std::filesystem::path path;
  Manifest manifest;
  bool is_signed = false;                 // it has a `signatures` member
  std::optional<std::uint64_t> sequence;  // its `sequence`, when it is a whole number
};

// The manifest at `path`, none when there is no file. A file that is not a valid
// manifest is an error: it is not ours to throw away.
Result<std::optional<ExistingRelease>> read_existing_release(const std::filesystem::path& path);

// The launcher feed found in the release folder.
struct ExistingFeed {
  std::filesystem::path path;
  LauncherFeed feed;
  std::optional<std::uint64_t> sequence;  // its `sequence`, when it is a whole number
};

// The feed at `path` (expired or not: only its version and sequence matter to the next
// one), none when there is no file. A file that is not a valid feed is an error.
Result<std::optional<ExistingFeed>> read_existing_feed(const std::filesystem::path& path);

// The manifests beside `own` in its folder (every *.json file but `own`); files that are
// not manifests are left out.
std::vector<ExistingRelease> read_neighbour_releases(const std::filesystem::path& own);

// Why OUT_DIR cannot take a release, or none: it lies inside the folder to pack or holds
// it (real paths compared), or it is not empty and holds no release. `build_name` is how
// the command line calls the folder to pack ("BUILD_DIR", "APP").
std::optional<std::string> release_folder_problem(const std::filesystem::path& build_dir,
                                                  const std::filesystem::path& out_dir,
                                                  std::string_view build_name = "BUILD_DIR");

Result<void> write_manifest(const std::filesystem::path& path, const Json& manifest);

// The folders a run made, removed again (when still empty) unless it publishes: a refused
// run leaves the release folder as it found it.
class MadeFolders {
 public:
  MadeFolders() = default;
  MadeFolders(const MadeFolders&) = delete;
  ~MadeFolders();
  // Makes `folder` and any parents it lacks, noting each one made.
  Result<void> make(const std::filesystem::path& folder);
  void keep() { kept_ = true; }

 private:
  std::vector<std::filesystem::path> made_;
  bool kept_ = false;
};

}  // namespace tavon::release
