#pragma once
// A transport over standard input and output: one JSON call per input line, one JSON
// line per reply and per event.

#include <istream>
#include <mutex>
#include <ostream>

#include "app.hpp"
#include "commands.hpp"

namespace tavon {

// Writes whole lines, one writer at a time, so replies and events never interleave.
class LineWriter {
 public:
  explicit LineWriter(std::ostream& out) : out_(out) {}
  void write(const std::string& line);

 private:
  std::mutex mutex_;
  std::ostream& out_;
};

class LineEventSink : public EventSink {
 public:
  explicit LineEventSink(std::shared_ptr<LineWriter> writer) : writer_(std::move(writer)) {}
  void emit(std::string_view event, std::string payload_json) override;

 private:
  std::shared_ptr<LineWriter> writer_;
};

// Reads calls until the end of input, then waits for the calls still running.
void run_stdio_driver(Dispatcher& dispatcher, TaskRunner& tasks, std::istream& in,
                      LineWriter& writer);

}  // namespace tavon
