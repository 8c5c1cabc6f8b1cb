#pragma once
// Which processes use a folder, asked of the system rather than of the launcher's own
// records: a game started from the Finder, the Dock or a terminal, or one that dropped the
// launcher's lock, still runs from its build.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tavon {

struct FolderUser {
  pid_t pid = 0;
  std::string how;  // "runs /path", "works in /path", "holds /path open"
};

// The first process other than this one that runs a program from inside `folder`, has its
// working folder there or holds a file there open; none when there is none or the folder
// does not exist. Processes the system does not describe to this user are not seen.
std::optional<FolderUser> find_folder_user(const std::filesystem::path& folder);

namespace detail {

enum class PathUse { Program, WorkingFolder, OpenFile };

// The platform's walk (folder_users_linux.cpp, folder_users_macos.cpp): calls `visit` with
// each path that each process other than this one uses, until `visit` returns true.
void visit_process_paths(
    const std::function<bool(pid_t pid, PathUse use, std::string_view path)>& visit);

}  // namespace detail
}  // namespace tavon
