#include "install/state_file.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "files.hpp"
#include "install/install_lock.hpp"
#include "paths.hpp"

namespace tavon {
namespace {

// A state is a few hundred bytes; anything much larger is not one.
constexpr std::size_t kStateSizeLimit = 1 << 20;

}  // namespace

Result<std::optional<InstallState>> read_install_state(const AppContext& app) {
  auto path = TRY(app_data_dir(app)) / kStateFileName;
  // Every launcher reads the state as it starts: the moment to clear what an interrupted
  // install left, unless one is running now.
  remove_leftovers_if_idle(app);
  if (!path_exists(path)) return std::nullopt;
  std::string bytes = TRY(noted(read_regular_file(path, kStateSizeLimit), path.string()));
  auto document = parse_json(bytes);
  if (!document) return std::nullopt;
  auto state = decode_install_state(*document);
  if (!state) return std::nullopt;
  if (!path_exists(state->install_path)) return std::nullopt;
  return std::move(*state);
}

Result<void> write_install_state(const AppContext& app, const InstallState& state) {
  auto path = TRY(app_data_dir(app)) / kStateFileName;
  TRY(noted(tavon::create_directories(path.parent_path()), path.parent_path().string()));
  std::string bytes = TRY(dump_pretty(encode_install_state(state)));
  return noted(write_file_atomically(path, bytes), path.string());
}

Result<void> check_state_writable(const AppContext& app) {
  auto path = TRY(app_data_dir(app)) / kStateFileName;
  TRY(noted(tavon::create_directories(path.parent_path()), path.parent_path().string()));
  // The write goes through a temporary file renamed over the state: both must work.
  struct stat info;
  if (::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    return noted<void>(fail(IoFailure::from_errno(EISDIR)), path.string());
  }
  auto probe = TRY(noted(StagedFile::create(path), path.parent_path().string()));
  return {};  // the probe's temporary file goes with it
}

}  // namespace tavon
