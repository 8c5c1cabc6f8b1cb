#include <dirent.h>
#include <unistd.h>

#include <charconv>
#include <climits>
#include <memory>
#include <optional>
#include <string>

#include "process/folder_users.hpp"

namespace tavon::detail {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

// A process id or a descriptor number, as /proc names them.
std::optional<int> as_number(std::string_view name) {
  int number = 0;
  auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), number);
  if (name.empty() || error != std::errc() || end != name.data() + name.size()) return {};
  return number;
}

// Where a /proc link leads; empty when it cannot be read (another user's process, one that
// has just ended).
std::string link_target(const std::string& link) {
  char target[PATH_MAX];
  ssize_t length = ::readlink(link.c_str(), target, sizeof target);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) return {};
  return std::string(target, static_cast<std::size_t>(length));
}

}  // namespace

void visit_process_paths(
    const std::function<bool(pid_t pid, PathUse use, std::string_view path)>& visit) {
  Dir processes(::opendir("/proc"));
  if (!processes) return;
  const pid_t self = ::getpid();
  while (dirent* entry = ::readdir(processes.get())) {
    auto pid = as_number(entry->d_name);
    if (!pid || *pid == self) continue;
    const std::string base = "/proc/" + std::string(entry->d_name);
    if (visit(*pid, PathUse::Program, link_target(base + "/exe"))) return;
    if (visit(*pid, PathUse::WorkingFolder, link_target(base + "/cwd"))) return;
    Dir descriptors(::opendir((base + "/fd").c_str()));
    if (!descriptors) continue;
    while (dirent* fd = ::readdir(descriptors.get())) {
      if (!as_number(fd->d_name)) continue;  // "." and ".."
      if (visit(*pid, PathUse::OpenFile, link_target(base + "/fd/" + fd->d_name))) return;
    }
  }
}

}  // namespace tavon::detail
