#pragma once
// A transport over standard input and output: one JSON call per input line, one JSON
// line per reply and per event (transport.hpp writes them).

#include <cstddef>
#include <expected>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

#include "app.hpp"
#include "commands.hpp"
#include "unique_fd.hpp"

namespace tavon {

// The longest call line read; a manifest is a few KiB, so this leaves ample room.
inline constexpr std::size_t kMaxCallLine = std::size_t{4} << 20;

// Cuts the bytes of the call channel into lines, holding at most `max_line` bytes of one.
// The rest of an over-long line is skipped, never stored.
class LineReader {
 public:
  struct Line {
    std::string text;  // without the line feed; empty for an over-long line
    bool too_long = false;
  };
  using LineFn = std::function<void(Line)>;

  explicit LineReader(std::size_t max_line = kMaxCallLine) : max_line_(max_line) {}

  // Hands over every line that `bytes` completes.
  void feed(std::string_view bytes, const LineFn& on_line);
  // At the end of input: hands over a last line that had no line feed.
  void finish(const LineFn& on_line);

 private:
  std::size_t max_line_;
  std::string current_;
  bool overflowed_ = false;
};

// One call line, checked: either the call to dispatch or the reply that refuses it.
struct Call {
  Json id;  // a string, number, boolean or null: never nested, so echoing it is cheap
  std::string name;
  Json args;
};
struct RefusedCall {
  Json id;
  std::string error;
};
std::expected<Call, RefusedCall> decode_call(std::string_view line);

// Writes whole lines, one writer at a time, so replies and events never interleave.
class LineWriter {
 public:
  explicit LineWriter(std::ostream& out) : out_(out) {}
  void write(const std::string& line);
  // Runs `done` once, on the thread that has written the first line, after writing it.
  // Set before anything is written.
  void after_first_line(std::function<void()> done) { first_line_done_ = std::move(done); }

 private:
  std::mutex mutex_;
  std::ostream& out_;
  std::function<void()> first_line_done_;
  std::atomic<bool> wrote_ = false;
};

// Moves the call channel off standard input and leaves the null device there, so that
// nothing the driver starts (the game above all) can read calls, passwords included.
// Gives the channel's new close-on-exec descriptor.
Result<UniqueFd> take_call_channel();

// Puts the null device on standard input.
Result<void> give_standard_input_the_null_device();

// Reads calls from `input` until its end, then waits for the calls still running.
void run_stdio_driver(Dispatcher& dispatcher, TaskRunner& tasks, int input, LineWriter& writer);

}  // namespace tavon
