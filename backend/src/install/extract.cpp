#include "install/extract.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>

#include "account/spawn_platform.hpp"
#include "files.hpp"

extern char** environ;

namespace tavon {
namespace {

class SpawnActions {
 public:
  SpawnActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  ~SpawnActions() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  const posix_spawn_file_actions_t* get() const { return &actions_; }

  // Gives the child /dev/null for its standard streams (ditto's output is not used) and no
  // other descriptor: the window's libraries open some without close-on-exec.
  int only_null_streams(short& flags) {
    if (!ok_) return ENOMEM;
    if (int error = posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0))
      return error;
    if (int error = posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0))
      return error;
    if (int error = posix_spawn_file_actions_addopen(&actions_, 2, "/dev/null", O_WRONLY, 0))
      return error;
    return pass_only_standard_streams(&actions_, flags);
  }

 private:
  posix_spawn_file_actions_t actions_;
  bool ok_ = false;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { ok_ = posix_spawnattr_init(&attributes_) == 0; }
  ~SpawnAttributes() {
    if (ok_) posix_spawnattr_destroy(&attributes_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  // Default signal handling and nothing blocked: what the launcher ignores or blocks on its
  // threads must not change how ditto fails.
  int set(short flags) {
    if (!ok_) return ENOMEM;
    sigset_t signals;
    sigemptyset(&signals);
    if (int error = posix_spawnattr_setsigmask(&attributes_, &signals)) return error;
    sigfillset(&signals);
    if (int error = posix_spawnattr_setsigdefault(&attributes_, &signals)) return error;
    return posix_spawnattr_setflags(&attributes_,
                                    flags | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
  bool ok_ = false;
};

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
  SpawnActions actions;
  SpawnAttributes attributes;
  short flags = 0;
  if (int error = actions.only_null_streams(flags)) return fail(IoFailure::from_errno(error));
  if (int error = attributes.set(flags)) return fail(IoFailure::from_errno(error));
  std::string program = "ditto", extract = "-x", pkzip = "-k";
  std::string archive_arg = archive.string(), folder_arg = folder.string();
  char* argv[] = {program.data(),     extract.data(),    pkzip.data(),
                  archive_arg.data(), folder_arg.data(), nullptr};
  pid_t child = 0;
  if (int error = posix_spawnp(&child, "ditto", actions.get(), attributes.get(), argv, environ)) {
    return fail(IoFailure::from_errno(error));
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return fail(IoFailure::from_errno(errno));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFEXITED(status)) {
    return fail(LauncherError::install("extraction failed (exit Some(" +
                                       std::to_string(WEXITSTATUS(status)) + "))"));
  }
  return fail(LauncherError::install("extraction failed (exit None)"));
}

Result<void> unpack_into(const std::filesystem::path& archive,
                         const std::filesystem::path& install_folder) {
  TRY(tavon::create_directories(install_folder.parent_path()));
  auto staged = TRY(make_staging_folder(install_folder));
  // Marks the folder as in use, so that another launcher's sweep of leftovers spares it.
  auto held = lock_exclusively(staged);
  auto unpacked = run_ditto(archive, staged);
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
