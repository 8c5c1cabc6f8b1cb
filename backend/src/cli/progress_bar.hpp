#pragma once
// Install progress for a person at a terminal: a bar per phase redrawn in place, or, when
// the output is not a terminal, one plain line as each phase begins.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "install/progress.hpp"

namespace tavon::cli {

using Clock = std::chrono::steady_clock;

// Sizes in decimal units, as the launcher page prints them: 999 B, 1 KB, 1.5 MB, 1.00 GB.
std::string human_size(double bytes);

// The page's phase labels: "DOWNLOADING", "VERIFYING", "EXTRACTING", "READY".
std::string phase_label(std::string_view phase);

// Columns a text takes on a terminal: East Asian wide letters (the Korean step texts)
// take two.
std::size_t display_width(std::string_view utf8);

class ProgressReport {
 public:
  enum class Style { Bar, Lines };
  ProgressReport(std::ostream& out, Style style, int columns);

  void update(const ProgressEvent& event, Clock::time_point now);
  // Ends the line of a bar still being drawn; call once the job has answered.
  void finish();

 private:
  void draw(Clock::time_point now);
  std::string bar_line() const;
  std::optional<double> rate() const;

  std::ostream& out_;
  Style style_;
  int columns_;
  std::optional<ProgressEvent> current_;
  bool line_open_ = false;
  std::optional<Clock::time_point> last_draw_;
  // Recent (time, bytes) samples of the download, for its rate.
  std::deque<std::pair<Clock::time_point, std::uint64_t>> samples_;
};

}  // namespace tavon::cli
