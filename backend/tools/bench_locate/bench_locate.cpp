// Figures for finding and starting the game.
//
//   bench_locate locate DIR NAME ROUNDS
//     locate_executable(DIR, NAME) with the direct join missing, against `find DIR -name
//     NAME` run in the same round; prints the median of each and their ratio.
//   bench_locate launch GAME ROUNDS
//     launch_game for an install whose executable is GAME (a program that writes the
//     time it starts running to $TAVON_BENCH_STAMP and keeps running); prints the median
//     time from the call to the game's first instruction.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "build_config.hpp"
#include "game/launch.hpp"
#include "game/locate.hpp"
#include "install/state_file.hpp"
#include "paths.hpp"

// Handed to posix_spawnp() so that find runs with this process's own environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes its own copy, so sorting leaves the caller's figures in the order they were measured.
// Needs at least one value; an even count yields the upper of the two middle ones, as four values
// give index 2.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double time_find(const std::string& dir, const std::string& name) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // find's matches go to /dev/null, so printing them does not count towards its time.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> args{"find", dir, "-name", name};
  std::vector<char*> argv;
  // These pointers borrow the strings in `args`, which must stay alive and unchanged until the
  // spawn; the null pointer added after them marks the end of the list.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "find", &actions, nullptr, argv.data(), environ) != 0) {
    std::cerr << "cannot start find\n";
    std::exit(1);
  }
  // Waiting for find to exit makes the figure cover the process's start and its whole search, and
  // leaves no zombie behind.
  int status = 0;
  waitpid(pid, &status, 0);
  double elapsed = ms_since(start);
  posix_spawn_file_actions_destroy(&actions);
  return elapsed;
}

// Runs both searches in turn within each round, so that a busy machine or a warming file cache
// weighs on both alike. The ratio compares the two medians, so one slow round hardly moves it: 3
// ms against 2 ms prints 1.50.
int bench_locate(const std::string& dir, const std::string& name, int rounds) {
  std::vector<double> ours, find;
  std::string found;
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    auto located = tavon::locate_executable(dir, name);
    ours.push_back(ms_since(start));
    // Kept outside the timed span; only the last round's path or error text is printed.
    found = located ? located->string() : located.error().display();
    find.push_back(time_find(dir, name));
  }
  std::printf("locate_executable: %.2f ms (median of %d)\n", median(ours), rounds);
  std::printf("find -name:        %.2f ms (median of %d)\n", median(find), rounds);
  std::printf("ratio:             %.2f (target <= 1.5)\n", median(ours) / median(find));
  std::printf("result:            %s\n", found.c_str());
  return 0;
}

int bench_launch(const std::string& game, int rounds) {
  // The process id in the name keeps two benchmarks running at once out of each other's folder.
  auto home = fs::temp_directory_path() / ("tavon-bench-" + std::to_string(getpid()));
  auto install = home / "install";
  fs::create_directories(install);
  fs::copy_file(game, install / "bench-game", fs::copy_options::overwrite_existing);
  auto stamp = home / "stamp";
  setenv("TAVON_BENCH_STAMP", stamp.c_str(), 1);

  // The first home callback answers with the temporary folder, so the benchmark works on an
  // install of its own; the second answers with nothing.
  tavon::AppContext app{.config = tavon::build_config(),
                        .home = {[home] { return std::optional(home.string()); },
                                 [] { return std::optional<std::string>(); }},
                        .events = nullptr,
                        .opener = nullptr};
  tavon::InstallState state;
  state.install_path = install;
  state.executable = "bench-game";
  state.server = tavon::ServerInfo{"Main", "127.0.0.1", 7777};
  // launch_game() is given no path to the game, so the install must be on record before the first
  // round.
  if (!tavon::write_install_state(app, state)) return 1;

  tavon::SessionSlot slot;  // nobody signed in: a guest ticket, no network
  std::vector<double> to_start, whole;
  for (int round = 0; round < rounds; ++round) {
    // Without this, a round whose game wrote nothing could read the stamp of the round before.
    fs::remove(stamp);
    // Two clocks are needed: the game stamps its start in wall time, which another process can
    // compare, while the length of the call itself is taken from the steady clock.
    auto wall_start = std::chrono::system_clock::now();
    auto start = Clock::now();
    auto launched = tavon::launch_game(app, slot);
    whole.push_back(ms_since(start));
    if (!launched) {
      std::cerr << launched.error().display() << "\n";
      return 1;
    }
    long long started_ns = 0;
    std::ifstream(stamp) >> started_ns;
    auto start_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        wall_start.time_since_epoch())
                        .count();
    // Nanoseconds to milliseconds: a stamp 12,000,000 ns after the call began counts as 12.0.
    to_start.push_back((started_ns - start_ns) / 1e6);
  }
  std::printf("launch_game -> game's first instruction: %.2f ms (median of %d; target < 50)\n",
              median(to_start), rounds);
  std::printf("launch_game reply (start + 1.5 s watch): %.0f ms\n", median(whole));
  std::error_code ignored;
  fs::remove_all(home, ignored);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // `args` leaves out the program's name, so the mode word is counted: locate has four entries,
  // launch three.
  if (args.size() == 4 && args[0] == "locate") {
    return bench_locate(args[1], args[2], std::stoi(args[3]));
  }
  if (args.size() == 3 && args[0] == "launch") return bench_launch(args[1], std::stoi(args[2]));
  std::cerr << "usage: bench_locate locate DIR NAME ROUNDS | launch GAME ROUNDS\n";
  return 2;
}
