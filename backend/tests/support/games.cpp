/*
 * Writes shell scripts that play the part of a game and reads back what they saw when started.
 * reporting_game makes the script body, write_script turns it into a file, and once that has been
 * launched, wait_for_report polls for the report and parses it. The parser takes the lines in the
 * order the script prints them, so the two must change together.
 */
#include "support/games.hpp"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/fixtures.hpp"

namespace tavon::test {

void write_script(const std::filesystem::path& path, std::string_view body, bool executable) {
  write_text(path, "#!/bin/sh\n" + std::string(body) + "\n");
  using std::filesystem::perms;
  // Sets the whole mode, 0750 or 0600, whatever the umask was.
  std::filesystem::permissions(path, executable
                                         ? perms::owner_all | perms::group_read | perms::group_exec
                                         : perms::owner_read | perms::owner_write);
}

// Descriptors 1 and 2 are looked up before the braces redirect output, or the first would lead to
// the report itself. A ticket that is set but empty prints an empty line, distinct from <unset>.
std::string reporting_game(const std::filesystem::path& report, std::string_view then) {
  std::string out = "'" + report.string() + "'";
  // The descriptor listing comes from `ls`, which holds one more: the folder it lists.
  // Descriptors and the session come from /proc; without it (macOS) the descriptors stay
  // unknown and the process group stands in for the session, which setsid also renews.
  return "out1=$(readlink /proc/$$/fd/1 2>/dev/null); out2=$(readlink /proc/$$/fd/2 2>/dev/null)\n"
         "sid=$(cut -d' ' -f6 /proc/$$/stat 2>/dev/null || ps -o pgid= -p $$ | tr -d ' ')\n"
         "{ printf '%s\\n' \"${MVK_AUTH_TOKEN-<unset>}\" \"$$\" \"$sid\" \"$(pwd)\" \"$out1\" "
         "\"$out2\" \"$#\"; printf '%s\\n' \"$@\"; ls -l /proc/self/fd 2>/dev/null; } > " +
         out +
         ".tmp\n"
         "mv " +
         out + ".tmp " + out + "\n" + std::string(then);
}

std::optional<GameReport> wait_for_report(const std::filesystem::path& report) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Existence is enough: the script renames a finished file into place.
  while (!std::filesystem::exists(report)) {
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::istringstream in(read_text(report));
  GameReport out;
  std::string pid, sid, count;
  std::getline(in, out.ticket);
  std::getline(in, pid);
  std::getline(in, sid);
  std::getline(in, out.working_folder);
  std::getline(in, out.standard_output);
  std::getline(in, out.standard_error);
  std::getline(in, count);
  // An empty or non-numeric line makes stoi throw.
  out.pid = std::stoi(pid);
  out.session_id = std::stoi(sid);
  // The count tells arguments from the descriptor listing after them, so an argument must not
  // contain a newline.
  out.arguments.resize(std::stoul(count));
  for (auto& argument : out.arguments) std::getline(in, argument);
  std::string line;
  while (std::getline(in, line)) {
    auto arrow = line.find(" -> ");
    // Also skips the blank line that printf prints when there are no arguments.
    if (arrow == std::string::npos) continue;
    // For a line ending in "10:00 5 -> /tmp/x" this finds the space before 5, giving number "5"
    // and target "/tmp/x".
    auto number_start = line.rfind(' ', arrow - 1) + 1;
    std::string number = line.substr(number_start, arrow - number_start);
    std::string target = line.substr(arrow + 4);
    bool own_listing = target.starts_with("/proc/") && target.ends_with("/fd");
    if (number != "0" && number != "1" && number != "2" && !own_listing) {
      out.other_descriptors.push_back(number + " -> " + target);
    }
  }
  return out;
}

InstallState installed(const std::filesystem::path& folder, std::string executable,
                       std::optional<ServerInfo> server) {
  // The folder is only named here, not created.
  InstallState state;
  state.channel = "dev";
  state.manifest_url = "https://releases.example/manifest/morvek-dev.json";
  state.installed_version = "1.0.0";
  state.installed_build_id = "1";
  state.install_path = folder;
  state.executable = std::move(executable);
  state.server = std::move(server);
  return state;
}

}  // namespace tavon::test
