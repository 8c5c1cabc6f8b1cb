#pragma once
// What the commands for people need of the terminal: whether a stream is one, its width,
// and a password typed without echo.

#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace tavon::cli {

bool is_terminal(int fd);

// The width of the terminal on `fd`; 80 when it cannot be told.
int terminal_columns(int fd);

// One line: from the terminal without echo (prompting on `prompt_out`) when standard input
// is a terminal, otherwise the next line of standard input. None at the end of input.
std::optional<std::string> read_password(std::istream& in, std::ostream& prompt_out,
                                         std::string_view prompt);

}  // namespace tavon::cli
