// Finding the game's executable below the install folder, and the program to start for it.

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "account/launch.hpp"
#include "files.hpp"
#include "utf8.hpp"

namespace tavon {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

bool is_dot_entry(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Whether an entry is a folder, links followed. The entry's own type saves a stat call for
// all but links and file systems that do not report types.
bool is_folder(const dirent& entry, const std::string& full_path) {
  if (entry.d_type == DT_DIR) return true;
  if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) return false;
  struct stat info;
  return ::stat(full_path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Folder links can make the tree a graph of any size: a link to "/", or a ladder whose
// every level links twice to the next. Each folder is listed once (by device and inode),
// and the search gives up past these bounds, so a launch always gets its answer.
constexpr std::size_t kMaxDepth = 64;
constexpr std::size_t kMaxEntries = 250'000;

struct PendingFolder {
  std::string path;
  std::size_t depth;  // 0 for the install folder
};

struct SearchOutcome {
  std::optional<std::string> found;
  std::optional<std::string> gave_up;  // why the tree was not searched whole
};

// Depth first over the whole tree: each folder's entries are taken in the order the file
// system lists them, and the folder put on the stack last is listed next. The first
// entry so visited whose name equals `name` wins; folders count, so a bundle can match.
SearchOutcome search_tree(const std::string& root, const std::string& name) {
  SearchOutcome outcome;
  std::vector<PendingFolder> stack{{root, 0}};
  std::set<std::pair<dev_t, ino_t>> listed;
  std::size_t entries = 0;
  while (!stack.empty()) {
    PendingFolder folder = std::move(stack.back());
    stack.pop_back();
    DirHandle dir(::opendir(folder.path.c_str()));
    if (!dir) continue;  // unreadable folders are skipped
    struct stat info;
    if (::fstat(::dirfd(dir.get()), &info) == 0 &&
        !listed.emplace(info.st_dev, info.st_ino).second) {
      continue;
    }
    std::string prefix = folder.path;
    if (prefix.empty() || prefix.back() != '/') prefix += '/';
    while (const dirent* entry = ::readdir(dir.get())) {
      if (is_dot_entry(entry->d_name)) continue;
      if (++entries > kMaxEntries) {
        outcome.gave_up = "gave up after " + std::to_string(kMaxEntries) + " entries";
        return outcome;
      }
      std::string full_path = prefix + entry->d_name;
      // Names that are not UTF-8 never match.
      if (name == entry->d_name && is_valid_utf8(name)) {
        outcome.found = std::move(full_path);
        return outcome;
      }
      if (!is_folder(*entry, full_path)) continue;
      if (folder.depth + 1 > kMaxDepth) {
        outcome.gave_up = "folders more than " + std::to_string(kMaxDepth) + " deep not searched";
        continue;
      }
      stack.push_back({std::move(full_path), folder.depth + 1});
    }
  }
  return outcome;
}

bool is_file_followed(const std::filesystem::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The entry's own type: a link to a file does not count as a file.
bool is_own_regular_file(const dirent& entry, const std::string& full_path) {
  if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_REG;
  struct stat info;
  return ::lstat(full_path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

Result<std::filesystem::path> locate_executable(const std::filesystem::path& install_folder,
                                                const std::string& executable) {
  auto joined = install_folder / executable;
  if (path_exists(joined)) return joined;
  // The first match in visiting order is the first match in listing order, so the search
  // stops there instead of listing the rest of the tree.
  auto searched = search_tree(install_folder.string(), executable);
  if (searched.found) return std::filesystem::path(std::move(*searched.found));
  std::string text = "executable " + executable + " not found under " + install_folder.string();
  if (searched.gave_up) text += " (" + *searched.gave_up + ")";
  return fail(LauncherError::launch(std::move(text)));
}

std::optional<std::filesystem::path> resolve_spawn_target(const std::filesystem::path& located) {
  if (located.extension().native() != ".app") return located;
  auto program_folder = located / "Contents" / "MacOS";
  auto stem = located.stem().native();
  if (is_valid_utf8(stem) && is_file_followed(program_folder / stem)) return program_folder / stem;

  DirHandle dir(::opendir(program_folder.c_str()));
  if (!dir) return std::nullopt;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (is_dot_entry(entry->d_name)) continue;
    auto candidate = program_folder / entry->d_name;
    if (is_own_regular_file(*entry, candidate.native())) return candidate;
  }
  return std::nullopt;
}

}  // namespace tavon
