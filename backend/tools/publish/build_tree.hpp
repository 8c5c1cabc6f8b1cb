#pragma once
// The content of a game build folder, as it will go into the archive.

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "error.hpp"

namespace tavon::release {

struct BuildEntry {
  enum class Type { Directory, File, Symlink };
  Type type = Type::File;
  std::filesystem::path source;  // absolute path on disk
  std::string name;              // path inside the archive, "/"-separated, no leading "/"
  mode_t permissions = 0;        // rwx bits only
  std::uint64_t size = 0;        // files only
  std::string link_target;       // symlinks only
  struct timespec modified {};
};

// Lists every entry below `root` in name order, without following links. Fails on
// entries a zip cannot carry (devices, sockets, pipes) and on links that point outside
// the build, which would unpack as links into the player's own files.
Result<std::vector<BuildEntry>> list_build_tree(const std::filesystem::path& root);

// Whether the launcher would find `executable` in an install of these entries: at the
// joined path, or, for a bare name, as the name of any entry.
bool build_has_executable(const std::vector<BuildEntry>& entries, const std::string& executable);

}  // namespace tavon::release
