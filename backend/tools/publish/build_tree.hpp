#pragma once
// The content of a game build folder, as it will go into the archive.

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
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

// Why the launcher could not start `executable` from an install of the build at `root`
// (listed as `entries`), or none. The program is found by the launcher's own rule; it must
// be a file with its owner's exec bit, and the only one the launcher could pick: where it
// would take the first of several in listing order, the order on a player's disk decides.
std::optional<std::string> runnable_problem(const std::filesystem::path& root,
                                            const std::vector<BuildEntry>& entries,
                                            const std::string& executable);

}  // namespace tavon::release
