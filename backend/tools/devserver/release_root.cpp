/*
 * Resolves a request path in two stages: the text is checked segment by segment while the
 * candidate path is built, then the file system resolves links and the real location is checked
 * again.
 */
#include "release_root.hpp"

#include <algorithm>

namespace tavon::release {

namespace fs = std::filesystem;

// Throws if the folder does not exist. The canonical form is what resolve() compares real paths
// with.
ReleaseRoot::ReleaseRoot(const fs::path& folder) : folder_(fs::canonical(folder)) {}

std::optional<fs::path> ReleaseRoot::resolve(std::string_view request_path) const {
  if (!request_path.starts_with('/') || request_path.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  fs::path candidate = folder_;
  std::size_t start = 1;
  while (start <= request_path.size()) {
    auto end = request_path.find('/', start);
    if (end == std::string_view::npos) end = request_path.size();
    auto segment = request_path.substr(start, end - start);
    start = end + 1;
    // Repeated and trailing slashes are ignored: "/builds//a.zip" names the same file as
    // "/builds/a.zip".
    if (segment.empty()) continue;
    if (segment.starts_with('.')) return std::nullopt;
    candidate /= segment;
  }
  std::error_code error;
  auto real = fs::canonical(candidate, error);
  if (error || !fs::is_regular_file(real, error)) return std::nullopt;
  // A link inside the folder must not lead out of it, nor to a name the request itself
  // could not use.
  auto [inside, rest] = std::mismatch(folder_.begin(), folder_.end(), real.begin(), real.end());
  // Compared by whole path components, so with the folder /srv/rel a file under /srv/rel-old
  // counts as outside.
  if (inside != folder_.end() || rest == real.end()) return std::nullopt;
  for (; rest != real.end(); ++rest) {
    if (rest->native().starts_with('.')) return std::nullopt;
  }
  return real;
}

}  // namespace tavon::release
