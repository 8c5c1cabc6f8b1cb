#include "build_tree.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tavon::release {
namespace {

namespace fs = std::filesystem;

// Whether a relative link at `name` stays inside the build when resolved lexically.
bool link_stays_inside(const std::string& name, const std::string& target) {
  if (target.empty() || target.front() == '/') return false;
  auto resolved = (fs::path(name).parent_path() / target).lexically_normal();
  return !resolved.empty() && *resolved.begin() != "..";
}

Result<BuildEntry> describe(const fs::path& root, const fs::path& source) {
  struct stat info {};
  TRY(io_call(::lstat(source.c_str(), &info)));
  BuildEntry entry;
  entry.source = source;
  entry.name = source.lexically_relative(root).generic_string();
  // Set-id and sticky bits have no business in a game download.
  entry.permissions = info.st_mode & 0777;
#if defined(__APPLE__)
  entry.modified = info.st_mtimespec;
#else
  entry.modified = info.st_mtim;
#endif
  if (S_ISDIR(info.st_mode)) {
    entry.type = BuildEntry::Type::Directory;
  } else if (S_ISREG(info.st_mode)) {
    entry.type = BuildEntry::Type::File;
    entry.size = static_cast<std::uint64_t>(info.st_size);
  } else if (S_ISLNK(info.st_mode)) {
    entry.type = BuildEntry::Type::Symlink;
    std::string target(static_cast<std::size_t>(info.st_size) + 1, '\0');
    ssize_t length = ::readlink(source.c_str(), target.data(), target.size());
    if (length < 0) return fail(IoFailure::from_errno(errno));
    target.resize(static_cast<std::size_t>(length));
    if (!link_stays_inside(entry.name, target)) {
      return fail(IoFailure::message("symbolic link " + entry.name + " -> " + target +
                                     " points outside the build folder"));
    }
    entry.link_target = std::move(target);
  } else {
    return fail(IoFailure::message(entry.name + " is not a file, folder or symbolic link"));
  }
  return entry;
}

}  // namespace

Result<std::vector<BuildEntry>> list_build_tree(const fs::path& root) {
  std::error_code error;
  if (!fs::is_directory(root, error)) {
    return fail(IoFailure::message(root.string() + " is not a folder"));
  }
  std::vector<BuildEntry> entries;
  fs::recursive_directory_iterator walk(root, error);
  for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
    entries.push_back(TRY(describe(root, walk->path())));
  }
  if (error) return fail(IoFailure::from_error_code(error));
  std::ranges::sort(entries, {}, &BuildEntry::name);
  return entries;
}

bool build_has_executable(const std::vector<BuildEntry>& entries, const std::string& executable) {
  auto wanted = fs::path(executable).lexically_normal().generic_string();
  if (!wanted.empty() && wanted.back() == '/') wanted.pop_back();
  bool bare = executable.find('/') == std::string::npos;
  return std::ranges::any_of(entries, [&](const BuildEntry& entry) {
    return entry.name == wanted || (bare && fs::path(entry.name).filename() == executable);
  });
}

}  // namespace tavon::release
