#include "install/extract.hpp"

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>

#include "files.hpp"
#include "install/build_modes.hpp"
#include "install/entry_names.hpp"
#include "process/spawn.hpp"

namespace tavon {
namespace {

constexpr std::string_view kStagingRoles[] = {".partial-", ".old-"};
constexpr std::size_t kSuffixDigits = 16;

// A fresh hidden name beside the folder, in the same file system so a rename moves it:
// ".{folder}.{role}-{16 hex digits}".
std::filesystem::path hidden_sibling(const std::filesystem::path& folder, std::string_view role) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  char suffix[17];
  std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
  std::string name(".");
  name.append(folder.filename().native()).append(".").append(role).append("-").append(suffix);
  return folder.parent_path() / name;
}

bool is_staging_name(std::string_view name) {
  if (name.size() <= kSuffixDigits || !name.starts_with('.')) return false;
  auto suffix = name.substr(name.size() - kSuffixDigits);
  bool hex = std::ranges::all_of(
      suffix, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  auto head = name.substr(1, name.size() - 1 - kSuffixDigits);  // "{folder}.{role}-"
  return hex && std::ranges::any_of(kStagingRoles, [&](std::string_view role) {
           return head.size() > role.size() && head.ends_with(role);
         });
}

// mkdir rather than mkdtemp: the folder becomes the install folder and keeps the usual
// permissions, as if created there directly.
Result<std::filesystem::path> make_staging_folder(const std::filesystem::path& install_folder) {
  for (int attempt = 0;; ++attempt) {
    auto candidate = hidden_sibling(install_folder, "partial");
    if (::mkdir(candidate.c_str(), 0777) == 0) return candidate;
    if (errno != EEXIST || attempt == 16) return fail(IoFailure::from_errno(errno));
  }
}

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

// Puts staged where install_folder is. An old folder is first renamed aside, so the
// install path always holds either the old build or the new one, then removed.
Result<void> move_into_place(const std::filesystem::path& staged,
                             const std::filesystem::path& install_folder) {
  struct stat info;
  if (::lstat(install_folder.c_str(), &info) != 0) {
    if (errno != ENOENT) return fail(IoFailure::from_errno(errno));
    if (::rename(staged.c_str(), install_folder.c_str()) != 0) {
      return fail(IoFailure::from_errno(errno));
    }
    return {};
  }
  if (!S_ISDIR(info.st_mode)) {
    // A file or a link by that name: remove the entry itself, never a link's target.
    if (::unlink(install_folder.c_str()) != 0) return fail(IoFailure::from_errno(errno));
    if (::rename(staged.c_str(), install_folder.c_str()) != 0) {
      return fail(IoFailure::from_errno(errno));
    }
    return {};
  }
  // Locked like a staging folder until it is gone, should removing it take a while.
  auto held = lock_exclusively(install_folder);
  auto aside = hidden_sibling(install_folder, "old");
  if (::rename(install_folder.c_str(), aside.c_str()) != 0) {
    return fail(IoFailure::from_errno(errno));
  }
  if (::rename(staged.c_str(), install_folder.c_str()) != 0) {
    int error = errno;
    ::rename(aside.c_str(), install_folder.c_str());
    return fail(IoFailure::from_errno(error));
  }
  std::error_code error;
  std::filesystem::remove_all(aside, error);
  if (error) return fail(IoFailure::from_error_code(error));
  return {};
}

}  // namespace

Result<void> run_ditto(const std::filesystem::path& archive, const std::filesystem::path& folder) {
  // ditto's output is not used: its standard streams are the null device.
  SpawnRequest request;
  request.program = "ditto";
  request.search_path = true;
  request.argv = {"ditto", "-x", "-k", archive.string(), folder.string()};
  int status = TRY(run_to_exit(request));
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFEXITED(status)) {
    return fail(LauncherError::install("extraction failed (exit Some(" +
                                       std::to_string(WEXITSTATUS(status)) + "))"));
  }
  return fail(LauncherError::install("extraction failed (exit None)"));
}

Result<void> unpack_into(const std::filesystem::path& archive,
                         const std::filesystem::path& install_folder) {
  auto names = TRY(check_archive_names(archive));
  TRY(tavon::create_directories(install_folder.parent_path()));
  auto staged = TRY(make_staging_folder(install_folder));
  // Marks the folder as in use, so that another launcher's sweep of leftovers spares it.
  auto held = lock_exclusively(staged);
  auto unpacked = run_ditto(archive, staged);
  if (unpacked) unpacked = require_checked(names);
  if (unpacked) unpacked = restrict_build_modes(staged);
  if (unpacked) unpacked = move_into_place(staged, install_folder);
  if (!unpacked) remove_quietly(staged);
  return unpacked;
}

void remove_stale_staging(const std::filesystem::path& versions_folder) {
  std::error_code error;
  std::filesystem::directory_iterator entries(versions_folder, error);
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    const auto& path = entries->path();
    if (!is_staging_name(path.filename().native())) continue;
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
    if (is_abandoned(path)) remove_quietly(path);
  }
}

}  // namespace tavon
