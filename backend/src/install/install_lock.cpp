#include "install/install_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string_view>
#include <thread>

#include "files.hpp"
#include "install/extract.hpp"
#include "install/unpack_record.hpp"
#include "paths.hpp"

namespace tavon {
namespace {

constexpr const char* kLockFileName = "install.lock";

// A launcher that starts holds the lock for a moment too, while it sweeps leftovers: a
// job waits that long before it concludes that another job runs.
constexpr int kLockAttempts = 20;
constexpr auto kLockRetryPause = std::chrono::milliseconds(50);

Result<UniqueFd> open_lock(const std::filesystem::path& data_folder, int attempts) {
  auto path = data_folder / kLockFileName;
  // A FIFO or a folder put there must not hang or confuse every launcher that starts.
  UniqueFd fd =
      TRY(noted(open_regular_file(path, O_RDONLY | O_CREAT | O_NOFOLLOW, 0666), path.string()));
  // flock, not fcntl: a second job of the same process (a double click) is refused too.
  for (int attempt = 1; ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0; ++attempt) {
    if (errno != EWOULDBLOCK) {
      return noted<UniqueFd>(fail(IoFailure::from_errno(errno)), path.string());
    }
    if (attempt == attempts) return fail(LauncherError::install("another install is running"));
    std::this_thread::sleep_for(kLockRetryPause);
  }
  return fd;
}

// Whether a name in the download cache is one the job gives its downloads:
// "{project}_{version}_{platform}.zip", or "{project}_{from}_to_{version}_{platform}.patch",
// for this launcher's platform.
bool is_archive_name(std::string_view name, std::string_view platform) {
  std::string tail = "_" + std::string(platform) + ".zip";
  if (std::string patch_tail = "_" + std::string(platform) + ".patch"; name.ends_with(patch_tail)) {
    tail = patch_tail;
  }
  if (!name.ends_with(tail)) return false;
  auto head = name.substr(0, name.size() - tail.size());  // "{project}_{version}"
  auto separator = head.find('_');
  return separator != std::string_view::npos && separator > 0 && separator + 1 < head.size();
}

// The launcher's own archives and nothing else: not another name, not a link, and not
// through a link put in place of the cache or its downloads folder.
void remove_stale_archives(const std::filesystem::path& data_folder, std::string_view platform) {
  auto data = open_own_folder(data_folder);
  if (!data) return;
  UniqueFd cache(::openat(data->get(), "cache", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!cache) return;
  UniqueFd downloads(
      ::openat(cache.get(), "downloads", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!downloads) return;
  auto names = folder_entries(downloads.get());
  if (!names) return;
  for (const auto& name : *names) {
    struct stat info;
    if (!is_archive_name(name, platform) ||
        ::fstatat(downloads.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode)) {
      continue;
    }
    ::unlinkat(downloads.get(), name.c_str(), 0);
  }
}

}  // namespace

Result<UniqueFd> hold_install_lock(const AppContext& app) {
  auto data = TRY(app_data_dir(app));
  TRY(noted(tavon::create_directories(data), data.string()));
  return open_lock(data, kLockAttempts);
}

void remove_install_leftovers(const AppContext& app) {
  auto records = UnpackRecords::of(app);
  if (!records) return;
  if (auto versions = versions_dir(app)) remove_stale_staging(*versions, *records);
  records->remove_stale_temporaries();
  if (auto data = app_data_dir(app)) {
    remove_stale_temporaries(*data / kStateFileName);
    // With the lock held no other job is writing one: every archive is a leftover.
    remove_stale_archives(*data, app.config.platform_key);
  }
}

bool install_is_running(const AppContext& app) {
  auto data = app_data_dir(app);
  if (!data || !path_exists(*data / kLockFileName)) return false;
  auto lock = open_lock(*data, 1);
  return !lock && lock.error().kind() == ErrorKind::Install;
}

void remove_leftovers_if_idle(const AppContext& app) {
  auto data = app_data_dir(app);
  if (!data || !path_exists(*data)) return;
  if (auto lock = open_lock(*data, 1)) remove_install_leftovers(app);
}

}  // namespace tavon
