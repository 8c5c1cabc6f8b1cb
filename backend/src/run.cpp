#include "run.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <thread>

#include "build_config.hpp"
#include "commands.hpp"
#include "game/openers.hpp"
#include "session.hpp"
#include "shell/app_config.hpp"
#include "shell/shell.hpp"
#include "tasks.hpp"
#include "update/self_update.hpp"

namespace tavon {
namespace {

int fatal(const std::string& what, const std::string& why) {
  std::fprintf(stderr, "launcher: fatal: %s: %s\n", what.c_str(), why.c_str());
  return 1;
}

// How often an open window looks for a newer launcher.
constexpr auto kFeedInterval = std::chrono::hours(6);

void note(const std::string& text) {
  std::fprintf(stderr, "launcher: self-update: %s\n", text.c_str());
}

// Seconds since the process started, for the notes.
std::string since_start() {
  static const auto start = std::chrono::steady_clock::now();
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  return text;
}

// Once the page has decided its first offer: this launcher works; then the feed, now and
// every 6 hours, on a thread of its own, and a newer launcher staged for the window's close.
void update_in_background(std::shared_ptr<SelfUpdater> updater) {
  auto work = [updater] {
    updater->proven();
    if (updater->feed_url().empty()) return;
    for (;;) {
      note("checking the feed at " + since_start());
      auto offered = updater->check();
      if (!offered) {
        note("the feed is refused or out of reach: " + offered.error().display());
      } else if (!*offered) {
        note("no newer launcher (" + since_start() + ")");
      } else if (auto why = updater->cannot_apply()) {
        note((*offered)->version + " is available but cannot be applied here: " + *why);
      } else {
        const auto& version = (*offered)->version;
        note(version + " is available (" + since_start() + "); downloading it");
        auto staged = updater->stage(**offered, true, [] { note("waiting for a game install"); });
        if (staged) {
          note(version + " is downloaded and checked (" + since_start() +
               "); it swaps in when the window closes");
          return;
        }
        note(version + " is not taken: " + staged.error().display());
      }
      std::this_thread::sleep_for(kFeedInterval);
    }
  };
  try {
    std::thread(std::move(work)).detach();
  } catch (const std::system_error& error) {
    note(std::string("cannot start the update's thread: ") + error.what());
  }
}

void swap_in_at_close(SelfUpdater& updater) {
  auto swapped = updater.swap_staged();
  if (!swapped) {
    note("the new launcher waits for the next start: " + swapped.error().display());
  } else if (*swapped) {
    note(updater.own_version() + " → " + **swapped + ": the new launcher starts next time");
  }
}

}  // namespace

int run(char** argv) {
  auto app = std::make_shared<AppContext>(AppContext{
      .config = build_config(),
      .home = HomeSource::system(),
      .events = nullptr,
      .opener = nullptr,
  });
  // Before the window: a new launcher staged by a launcher that was killed is swapped in,
  // one that failed its trial is swapped back.
  std::shared_ptr<SelfUpdater> updater;
  if (auto own = SelfUpdater::for_this_build(app)) {
    updater = std::make_shared<SelfUpdater>(std::move(*own));
    if (updater->settle_at_start() == StartOutcome::Replaced) {
      restart_in_place(*updater->running(), argv);
    }
  }

  auto shell = shell::make_shell();
  if (!shell) return fatal("cannot start the window shell", shell.error());

  // The process facility's one granted operation, open, is served by the same opener as
  // the commands.
  std::shared_ptr<Opener> opener = make_system_opener();

  auto session = std::make_shared<SessionSlot>();

  app->events = (*shell)->event_sink();
  app->opener = opener;
  Dispatcher dispatcher(app, session, std::make_shared<TaskRunner>());

  auto config = shell::launcher_app_config();
  if (!config) return fatal("cannot build the application configuration", config.error());
  // The page is watched only by a launcher that checks a feed or is on trial.
  if (updater && (!updater->feed_url().empty() || updater->state().trial)) {
    config->on_first_offer = [updater] { update_in_background(updater); };
  }

  if (auto ran = (*shell)->run(*config, dispatcher, opener); !ran) {
    return fatal("cannot open the launcher window", ran.error());
  }
  if (updater) swap_in_at_close(*updater);
  // Closing the window ends the process at once. Tasks still running are abandoned:
  // _Exit skips the destructors they might still be using.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace tavon
