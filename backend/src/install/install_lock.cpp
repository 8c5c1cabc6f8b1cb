#include "install/install_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "files.hpp"
#include "install/extract.hpp"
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

void remove_stale_archives(const std::filesystem::path& cache) {
  std::error_code error;
  std::filesystem::directory_iterator entries(cache, error);
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    const auto& path = entries->path();
    struct stat info;
    if (path.extension() != ".zip" || ::lstat(path.c_str(), &info) != 0) continue;
    if (S_ISREG(info.st_mode)) ::unlink(path.c_str());
  }
}

}  // namespace

Result<UniqueFd> hold_install_lock(const AppContext& app) {
  auto data = TRY(app_data_dir(app));
  TRY(noted(tavon::create_directories(data), data.string()));
  return open_lock(data, kLockAttempts);
}

void remove_install_leftovers(const AppContext& app) {
  if (auto versions = versions_dir(app)) remove_stale_staging(*versions);
  if (auto data = app_data_dir(app)) remove_stale_temporaries(*data / kStateFileName);
  // With the lock held no other job is writing one: every archive is a leftover.
  if (auto cache = cache_dir(app)) remove_stale_archives(*cache);
}

void remove_leftovers_if_idle(const AppContext& app) {
  auto data = app_data_dir(app);
  if (!data || !path_exists(*data)) return;
  if (auto lock = open_lock(*data, 1)) remove_install_leftovers(app);
}

}  // namespace tavon
