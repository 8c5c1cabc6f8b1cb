/*
 * Resolves the folder to its real path and tests the paths reported by the platform's walk against
 * it, ending the walk at the first match.
 */
#include "process/folder_users.hpp"

#include <climits>
#include <cstdlib>
#include <memory>

namespace tavon {

std::optional<FolderUser> find_folder_user(const std::filesystem::path& folder) {
  // The system names the paths a process uses with every link resolved.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(folder.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) return std::nullopt;
  const std::string inside = resolved.get();
  // The added slash keeps siblings out: for /a/b, /a/b/c matches but /a/bc does not. The root
  // already ends in one.
  const std::string below = inside == "/" ? inside : inside + "/";
  std::optional<FolderUser> found;
  detail::visit_process_paths([&](pid_t pid, detail::PathUse use, std::string_view path) {
    // An empty path, as from an unreadable link, matches neither test and the walk goes on.
    if (path != inside && !path.starts_with(below)) return false;
    const char* how = use == detail::PathUse::Program         ? "runs "
                      : use == detail::PathUse::WorkingFolder ? "works in "
                                                              : "holds open ";
    found = FolderUser{pid, how + std::string(path)};
    return true;
  });
  return found;
}

}  // namespace tavon
