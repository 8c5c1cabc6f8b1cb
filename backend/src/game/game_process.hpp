#pragma once
// The game process: started as the launcher's contract with the game says, then watched
// for a short while in case it dies at once.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "error.hpp"

namespace tavon {

struct GameCommand {
  std::filesystem::path program;
  std::vector<std::string> arguments;  // after argument zero
  std::string ticket;                  // reaches the game only as MVK_AUTH_TOKEN
  int in_use_fd = -1;                  // the game's descriptor 3 (SpawnRequest::keep_open_fd)
};

// How a game that failed within the watch ended.
struct EarlyExit {
  std::optional<int> code;   // none when a signal ended it
  std::string error_output;  // trimmed; empty when unreadable or not UTF-8
};

inline constexpr std::chrono::milliseconds kEarlyExitWatch{1500};

// Starts the game in the root folder with standard output discarded and standard error
// piped, and waits up to `watch` for it to end. Gives an EarlyExit for a non-zero code or
// a signal, nothing when it is still running, ended with code 0 or cannot be waited for.
// A start the system refuses fails with "launch: spawn failed: ...".
Result<std::optional<EarlyExit>> start_and_watch(const GameCommand& command,
                                                 std::chrono::milliseconds watch);

}  // namespace tavon
