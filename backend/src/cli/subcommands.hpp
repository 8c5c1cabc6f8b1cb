#pragma once
// launcher-cli's command line: plain commands for people (status, check, install, play,
// login, open) over the same dispatcher the window and the JSON-lines driver use.

#include <optional>
#include <string_view>

#include "config.hpp"

namespace tavon::cli {

// Parses the whole command line. Runs a named command, shows the help or reports a usage
// error, and gives the exit status: 0 done, 1 the command failed, 2 a usage error.
// Without a command it gives nothing and leaves the global options in `config`, for the
// JSON-lines driver, whose usage text `stdio_usage` closes the help.
std::optional<int> run_command_line(int argc, char** argv, std::string_view stdio_usage,
                                    Config& config);

}  // namespace tavon::cli
