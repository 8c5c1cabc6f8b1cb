#pragma once
// Test games: small shell scripts in a scratch install folder, and what they report.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "install/records.hpp"

namespace tavon::test {

// "#!/bin/sh" and `body`, executable unless told otherwise; folders are created.
void write_script(const std::filesystem::path& path, std::string_view body, bool executable = true);

// A script body that writes what the game was started with to `report` (atomically, so
// a test can wait for the file), then runs `then`.
std::string reporting_game(const std::filesystem::path& report, std::string_view then = "");

struct GameReport {
  std::string ticket;  // MVK_AUTH_TOKEN, or "<unset>"
  int pid = 0;
  int session_id = 0;  // without /proc (macOS): the process group
  std::string working_folder;
  std::string standard_output;  // where descriptor 1 leads; empty without /proc
  std::string standard_error;
  std::vector<std::string> arguments;
  // Descriptors other than 0, 1 and 2 that the game holds; none seen without /proc.
  std::vector<std::string> other_descriptors;
};

// Waits (up to a few seconds) for the report and reads it.
std::optional<GameReport> wait_for_report(const std::filesystem::path& report);

// An install state for `folder` and `executable`; the other fields are fillers.
InstallState installed(const std::filesystem::path& folder, std::string executable,
                       std::optional<ServerInfo> server = std::nullopt);

}  // namespace tavon::test
