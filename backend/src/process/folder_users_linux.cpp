#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "files.hpp"
#include "process/folder_users.hpp"
#include "unique_fd.hpp"

namespace tavon::detail {
namespace {

// The names in the folder at `path`; none when it cannot be listed (another user's
// process, one that has just ended).
std::vector<std::string> names_in(const std::string& path) {
  UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return {};
  return folder_entries(folder.get()).value_or(std::vector<std::string>{});
}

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
  const pid_t self = ::getpid();
  for (const auto& name : names_in("/proc")) {
    auto pid = as_number(name);
    if (!pid || *pid == self) continue;
    const std::string base = "/proc/" + name;
    if (visit(*pid, PathUse::Program, link_target(base + "/exe"))) return;
    if (visit(*pid, PathUse::WorkingFolder, link_target(base + "/cwd"))) return;
    for (const auto& fd : names_in(base + "/fd")) {
      if (visit(*pid, PathUse::OpenFile, link_target(base + "/fd/" + fd))) return;
    }
  }
}

}  // namespace tavon::detail
