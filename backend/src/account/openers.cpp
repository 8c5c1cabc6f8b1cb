#include "account/openers.hpp"

#include <sys/stat.h>

#include "account/spawn.hpp"
#include "account/utf8.hpp"
#include "install/state_file.hpp"
#include "paths.hpp"

namespace tavon {
namespace {

Result<void> open_folder(const AppContext& app, const std::filesystem::path& folder) {
  auto opened = app.opener->open(utf8_lossy(folder.native()));
  if (!opened) return fail(LauncherError::launch("open failed: " + opened.error()));
  return {};
}

bool has_metadata(const std::filesystem::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

class ToolOpener : public Opener {
 public:
  explicit ToolOpener(std::string tool) : tool_(std::move(tool)) {}

  std::expected<void, std::string> open(std::string_view path_or_url) override {
    SpawnRequest request;
    request.program = tool_;
    request.argv = {tool_, std::string(path_or_url)};
    request.search_path = true;
    auto pid = spawn_detached(request);
    if (!pid) return std::unexpected(IoFailure::from_errno(pid.error()).description);
    // The file browser may take its time; nobody waits for it, but it is reaped.
    reap_in_background(*pid);
    return {};
  }

 private:
  std::string tool_;
};

}  // namespace

Result<void> open_install_folder(const AppContext& app) {
  auto state = TRY(read_install_state(app));
  if (!state) return fail(LauncherError::launch("not installed"));
  return open_folder(app, state->install_path);
}

Result<void> open_logs(const AppContext& app) {
  // The log folder if it is there (as anything), else the install folder, else the
  // application-data folder whether or not it exists.
  if (auto logs = log_dir(app); logs && has_metadata(*logs)) return open_folder(app, *logs);
  if (auto state = TRY(read_install_state(app))) return open_folder(app, state->install_path);
  return open_folder(app, TRY(app_data_dir(app)));
}

std::shared_ptr<Opener> make_tool_opener(std::string tool) {
  return std::make_shared<ToolOpener>(std::move(tool));
}

std::shared_ptr<Opener> make_system_opener() {
#ifdef __APPLE__
  return make_tool_opener("open");
#else
  return make_tool_opener("xdg-open");
#endif
}

}  // namespace tavon
