// launcher-cli: the launcher's commands without its window: plain commands for people,
// and JSON lines over standard input and output for scripts, support and tests.

#include <unistd.h>

#include <cstring>
#include <iostream>

#include "build_config.hpp"
#include "cli/stdio_driver.hpp"
#include "cli/subcommands.hpp"
#include "game/openers.hpp"
#include "transport.hpp"
#include "update/self_update.hpp"

namespace {

constexpr const char* kUsage = R"(usage: launcher-cli [--platform KEY] [--auth-base URL] [--version]

Runs the launcher's commands without its window. Reads one call per line on standard
input and writes one JSON line per reply and per event on standard output:

  in:    {"id": 1, "cmd": "read_install_state", "args": {}}
  reply: {"id":1,"ok":true,"value":...}   or   {"id":1,"ok":false,"error":"..."}
  event: {"event":"install-progress","payload":{...}}

A call line holds at most 4 MiB, and its "id" is a string or a number; a line that is
not such a call gets an error reply. Calls run as they do in the launcher window: long
commands do not hold up the next line. What the calls start (the game too) reads the
null device, never the calls. At the end of input it waits for the calls still running,
then exits 0. Folders follow HOME, as in the launcher.

options:
  --platform KEY    platform key instead of the build's (mac, win64, other)
  --auth-base URL   authentication server base address instead of the build's
  --version         show the version, platform key, addresses and release keys built in
  --help            show this text
)";

// Whether the command line only asks what this program is: such a run changes nothing,
// not even the launcher's own update (a launcher checks a new one that way).
bool asks_about_itself(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    for (const char* flag : {"--version", "--help", "-h"}) {
      if (std::strcmp(argv[i], flag) == 0) return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  tavon::Config config = tavon::build_config();
  std::optional<tavon::SelfUpdater> updater;
  if (!asks_about_itself(argc, argv)) {
    updater = tavon::SelfUpdater::for_this_build(
        std::make_shared<tavon::AppContext>(tavon::AppContext{.config = config,
                                                              .home = tavon::HomeSource::system(),
                                                              .events = nullptr,
                                                              .opener = nullptr}));
  }
  if (updater && updater->settle_at_start() == tavon::StartOutcome::Replaced) {
    tavon::restart_in_place(*updater->running(), argv);
  }
  if (auto status = tavon::cli::run_command_line(argc, argv, kUsage, config)) {
    // A command answered: this launcher works.
    if (updater) updater->proven();
    return *status;
  }

  auto channel = tavon::take_call_channel();
  if (!channel) {
    std::cerr << "launcher-cli: cannot take standard input: " << channel.error().detail() << '\n';
    return 1;
  }
  auto writer = std::make_shared<tavon::LineWriter>(std::cout);
  // The first reply shows that this launcher works.
  if (updater) writer->after_first_line([&updater] { updater->proven(); });
  auto app = std::make_shared<tavon::AppContext>(tavon::AppContext{
      .config = config,
      .home = tavon::HomeSource::system(),
      .events = std::make_shared<tavon::MessageEventSink>(
          [writer](std::string message) { writer->write(message); }),
      .opener = tavon::make_system_opener(),
  });
  auto tasks = std::make_shared<tavon::TaskRunner>();
  tavon::Dispatcher dispatcher(app, std::make_shared<tavon::SessionSlot>(), tasks);
  tavon::run_stdio_driver(dispatcher, *tasks, channel->get(), *writer);
  return 0;
}
