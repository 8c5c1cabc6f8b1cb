#include "run.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "build_config.hpp"
#include "commands.hpp"
#include "game/openers.hpp"
#include "session.hpp"
#include "shell/app_config.hpp"
#include "shell/shell.hpp"
#include "tasks.hpp"

namespace tavon {
namespace {

int fatal(const std::string& what, const std::string& why) {
  std::fprintf(stderr, "launcher: fatal: %s: %s\n", what.c_str(), why.c_str());
  return 1;
}

}  // namespace

int run() {
  auto shell = shell::make_shell();
  if (!shell) return fatal("cannot start the window shell", shell.error());

  // The process facility's one granted operation, open, is served by the same opener as
  // the commands.
  std::shared_ptr<Opener> opener = make_system_opener();

  auto session = std::make_shared<SessionSlot>();

  auto app = std::make_shared<AppContext>(AppContext{
      .config = build_config(),
      .home = HomeSource::system(),
      .events = (*shell)->event_sink(),
      .opener = opener,
  });
  Dispatcher dispatcher(app, session, std::make_shared<TaskRunner>());

  auto config = shell::launcher_app_config();
  if (!config) return fatal("cannot build the application configuration", config.error());

  if (auto ran = (*shell)->run(*config, dispatcher, opener); !ran) {
    return fatal("cannot open the launcher window", ran.error());
  }
  // Closing the window ends the process at once. Tasks still running are abandoned:
  // _Exit skips the destructors they might still be using.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace tavon
