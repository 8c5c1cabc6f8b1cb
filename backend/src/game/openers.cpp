/*
 * Hands folders, addresses and items to an external program and returns without waiting for it, so
 * success says nothing about what it then does. The two folder functions pick a path from the
 * install state or the app's own folders and pass it to the context's opener. reveal_item_in_dir
 * checks its path before it reaches the opener. In ToolOpener both operations build an argument
 * list that ends in start.
 */
#include "game/openers.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <vector>

#include "files.hpp"
#include "install/state_file.hpp"
#include "paths.hpp"
#include "process/spawn.hpp"
#include "utf8.hpp"

namespace tavon {
namespace {

Result<void> open_folder(const AppContext& app, const std::filesystem::path& folder) {
  auto opened = app.opener->open(utf8_lossy(folder.native()));
  // Whatever kind of error the opener reports, callers get a launch error carrying its detail.
  if (!opened) return fail(LauncherError::launch("open failed: " + opened.error().detail()));
  return {};
}

class ToolOpener : public Opener {
 public:
  ToolOpener(std::string tool, RevealBy reveal_by)
      : tool_(std::move(tool)), reveal_by_(reveal_by) {}

  Result<void> open(std::string_view path_or_url) override {
    return start({tool_, std::string(path_or_url)});
  }

  Result<void> reveal(std::string_view item, std::string_view folder) override {
    if (reveal_by_ == RevealBy::OpeningFolder) return open(folder);
    return start({tool_, "-R", std::string(item)});
  }

 private:
  Result<void> start(std::vector<std::string> argv) {
    SpawnRequest request;
    request.program = tool_;
    request.argv = std::move(argv);
    request.search_path = true;
    auto pid = TRY(spawn_detached(request));
    // The file browser may take its time; nobody waits for it, but it is reaped.
    reap_in_background(pid);
    return {};
  }

  std::string tool_;
  RevealBy reveal_by_;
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
  if (auto logs = log_dir(app); logs && path_exists(*logs)) return open_folder(app, *logs);
  // A state that cannot be read ends the call with that error; only an absent one falls through to
  // the application-data folder.
  if (auto state = TRY(read_install_state(app))) return open_folder(app, state->install_path);
  return open_folder(app, TRY(app_data_dir(app)));
}

Result<void> reveal_item_in_dir(Opener& opener, std::string_view path) {
  auto refuse = [&](const std::string& why) {
    return fail(LauncherError::path("cannot reveal `" + utf8_lossy(path) + "`: " + why));
  };
  // c_str() ends at the first NUL, so stat could check a shorter path than the one revealed.
  if (path.find('\0') != std::string_view::npos) return refuse("the path holds a NUL byte");
  // Works on the text alone, without following links: "/a/b/.." becomes "/a/", then "/a" below,
  // revealed in "/".
  std::filesystem::path item = std::filesystem::path(path).lexically_normal();
  if (!item.is_absolute()) return refuse("not an absolute path");
  if (!item.has_filename()) item = item.parent_path();  // "/a/b/" names "/a/b"
  if (item == item.root_path()) return refuse("it is in no folder");
  std::filesystem::path folder = item.parent_path();
  struct stat info;
  // stat follows links, so a link to a folder passes; the item itself is not checked.
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return refuse("`" + utf8_lossy(folder.native()) + "` is not a folder");
  }
  return opener.reveal(item.native(), folder.native());
}

std::shared_ptr<Opener> make_tool_opener(std::string tool, RevealBy reveal) {
  return std::make_shared<ToolOpener>(std::move(tool), reveal);
}

}  // namespace tavon
