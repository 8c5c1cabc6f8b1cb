#pragma once
// Maps request paths to files of the release folder, and nothing else.

#include <filesystem>
#include <optional>
#include <string_view>

namespace tavon::release {

class ReleaseRoot {
 public:
  // `folder` must exist; it is resolved once, links included.
  explicit ReleaseRoot(const std::filesystem::path& folder);
  const std::filesystem::path& folder() const { return folder_; }

  // The regular file a decoded request path names, or none. Refuses "." and ".."
  // segments, hidden names (a release's staging files start with "."), NUL bytes, and
  // anything whose real location, links resolved, lies outside the folder or has a
  // hidden name on the way.
  std::optional<std::filesystem::path> resolve(std::string_view request_path) const;

 private:
  std::filesystem::path folder_;
};

}  // namespace tavon::release
