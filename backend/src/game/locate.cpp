#include "game/locate.hpp"

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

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

// Where a path leads once every link on the way is followed, as an absolute path without
// "." or ".." components. Unlike realpath it also answers for a path whose end does not
// exist (a dangling link, say): the missing rest is taken as written. None for a link loop
// or a path that cannot be examined.
std::optional<std::string> resolve_links(const std::filesystem::path& path) {
  std::deque<std::string> pending;
  auto push_front_components = [&pending](const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
      auto slash = text.find('/', start);
      if (slash == std::string::npos) slash = text.size();
      if (slash > start) parts.push_back(text.substr(start, slash - start));
      start = slash + 1;
    }
    pending.insert(pending.begin(), parts.begin(), parts.end());
  };
  std::string start = path.string();
  if (!path.is_absolute()) {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return std::nullopt;
    start = std::string(cwd) + "/" + start;
  }
  push_front_components(start);
  std::string resolved;  // "" stands for "/"
  bool missing = false;  // once a component is missing, the rest is only text
  int links = 0;
  while (!pending.empty()) {
    std::string component = std::move(pending.front());
    pending.pop_front();
    if (component == ".") continue;
    if (component == "..") {
      resolved.erase(resolved.rfind('/') == std::string::npos ? 0 : resolved.rfind('/'));
      continue;
    }
    std::string candidate = resolved + "/" + component;
    struct stat info;
    if (missing || ::lstat(candidate.c_str(), &info) != 0) {
      if (!missing && errno != ENOENT) return std::nullopt;
      missing = true;
      resolved = std::move(candidate);
      continue;
    }
    if (!S_ISLNK(info.st_mode)) {
      resolved = std::move(candidate);
      continue;
    }
    if (++links > 40) return std::nullopt;
    char target[PATH_MAX];
    ssize_t length = ::readlink(candidate.c_str(), target, sizeof target);
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof target) return std::nullopt;
    std::string text(target, static_cast<std::size_t>(length));
    if (text.starts_with('/')) resolved.clear();
    push_front_components(text);
  }
  return resolved.empty() ? "/" : resolved;
}

bool is_below(const std::string& path, const std::string& folder) {
  if (folder == "/") return true;
  return path == folder || (path.starts_with(folder) && path[folder.size()] == '/');
}

// Whether an entry is a folder that the search may enter: a folder, or a link that leads
// to a folder inside the install folder (whose resolved form is `root`). The entry's own
// type saves a stat call for all but links and file systems that do not report types.
bool is_folder_inside(const dirent& entry, const std::string& full_path, const std::string& root) {
  if (entry.d_type == DT_DIR) return true;
  if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) return false;
  struct stat info;
  if (::lstat(full_path.c_str(), &info) != 0) return false;
  if (S_ISDIR(info.st_mode)) return true;
  if (!S_ISLNK(info.st_mode)) return false;
  auto target = resolve_links(full_path);
  return target && is_below(*target, root) && ::stat(full_path.c_str(), &info) == 0 &&
         S_ISDIR(info.st_mode);
}

// The search never leaves the install folder: a link that leads out of it is not followed.
// Links inside can still make the tree a graph of any size, such as a ladder whose every
// level links twice to the next. Each folder is listed once (by device and inode), and the
// search gives up past these bounds, so a launch always gets its answer.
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
SearchOutcome search_tree(const std::string& root, const std::string& resolved_root,
                          const std::string& name) {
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
      if (!is_folder_inside(*entry, full_path, resolved_root)) continue;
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

Result<void> require_inside(const std::filesystem::path& install_folder,
                            const std::filesystem::path& program) {
  auto root = resolve_links(install_folder);
  auto target = resolve_links(program);
  if (root && target && is_below(*target, *root)) return {};
  return fail(LauncherError::launch(program.string() + " leads outside the install folder " +
                                    install_folder.string()));
}

Result<std::filesystem::path> locate_executable(const std::filesystem::path& install_folder,
                                                const std::string& executable) {
  // The manifest names a program inside the build, never one elsewhere on the machine.
  std::filesystem::path relative(executable);
  if (relative.is_absolute() || std::ranges::find(relative, "..") != relative.end()) {
    return fail(LauncherError::launch("executable " + executable +
                                      " is not a path inside the install folder"));
  }
  auto joined = install_folder / executable;
  if (path_exists(joined)) {
    TRY(require_inside(install_folder, joined));
    return joined;
  }
  // The first match in visiting order is the first match in listing order, so the search
  // stops there instead of listing the rest of the tree.
  auto resolved_root = resolve_links(install_folder).value_or(install_folder.string());
  auto searched = search_tree(install_folder.string(), resolved_root, executable);
  if (searched.found) {
    std::filesystem::path found(std::move(*searched.found));
    TRY(require_inside(install_folder, found));
    return found;
  }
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
