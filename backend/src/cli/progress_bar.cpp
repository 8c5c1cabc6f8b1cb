#include "cli/progress_bar.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "utf8.hpp"

namespace tavon::cli {
namespace {

using namespace std::chrono_literals;

// Long enough to smooth out the client's chunking, short enough to follow a slowing line.
constexpr auto kRateWindow = 5s;
constexpr auto kShortestRateSpan = 500ms;
// A fast download sends hundreds of events a second; the eye needs ten.
constexpr auto kRedrawInterval = 100ms;
constexpr std::size_t kLabelWidth = 11;  // "DOWNLOADING"
constexpr long kShortestBar = 10;

std::string format(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

double ratio(const ProgressEvent& event) {
  if (event.total == 0) return 0;
  return std::min(1.0, static_cast<double>(event.bytes) / static_cast<double>(event.total));
}

// Rounded half up, as the page rounds its percentage.
std::string percent(double ratio) {
  return std::to_string(static_cast<int>(std::floor(ratio * 100 + 0.5))) + "%";
}

std::string duration_text(double seconds) {
  auto whole = static_cast<long long>(std::ceil(seconds));
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60,
                  whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
  }
  return text;
}

bool is_wide(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

// Cuts a text to at most `columns` terminal columns, on a letter boundary.
std::string fit(const std::string& text, std::size_t columns) {
  std::size_t used = 0;
  for (std::size_t i = 0; i < text.size();) {
    auto letter = first_code_point(std::string_view(text).substr(i));
    std::size_t width = is_wide(letter.value) ? 2 : 1;
    if (used + width > columns) return text.substr(0, i);
    used += width;
    i += letter.length;
  }
  return text;
}

std::string pad(std::string text, std::size_t width) {
  std::size_t used = display_width(text);
  if (used < width) text.append(width - used, ' ');
  return text;
}

}  // namespace

std::string human_size(double bytes) {
  if (!std::isfinite(bytes)) return "—";
  // Each quotient is tested before rounding, so 999,999 bytes print as 1000 KB.
  if (bytes / 1e9 >= 1) return format("%.2f GB", bytes / 1e9);
  if (bytes / 1e6 >= 1) return format("%.1f MB", bytes / 1e6);
  if (bytes / 1e3 >= 1) return format("%.0f KB", bytes / 1e3);
  return format("%.0f B", bytes);
}

std::string phase_label(std::string_view phase) {
  if (phase == "download") return "DOWNLOADING";
  if (phase == "verify") return "VERIFYING";
  if (phase == "extract") return "EXTRACTING";
  if (phase == "done") return "READY";
  std::string upper(phase);
  std::ranges::transform(upper, upper.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  });
  return upper;
}

std::size_t display_width(std::string_view utf8) {
  std::size_t width = 0;
  while (!utf8.empty()) {
    auto letter = first_code_point(utf8);
    width += is_wide(letter.value) ? 2 : 1;
    utf8.remove_prefix(letter.length);
  }
  return width;
}

ProgressReport::ProgressReport(std::ostream& out, Style style, int columns)
    : out_(out), style_(style), columns_(std::max(columns, 1)) {}

void ProgressReport::update(const ProgressEvent& event, Clock::time_point now) {
  bool new_phase = !current_ || current_->phase != event.phase;
  if (new_phase) {
    if (line_open_) {
      draw(now);  // the finished phase's last figures stay on screen
      out_ << '\n';
      line_open_ = false;
    }
    samples_.clear();
  }
  current_ = event;
  if (event.phase == "download") {
    samples_.emplace_back(now, event.bytes);
    while (samples_.size() > 2 && now - samples_[1].first >= kRateWindow) samples_.pop_front();
  }

  if (style_ == Style::Lines) {
    if (!new_phase) return;
    std::string detail;
    if (event.phase == "download") {
      detail = event.total > 0 ? human_size(static_cast<double>(event.total)) : "size unknown";
    } else {
      detail = event.message.value_or("");
    }
    out_ << pad(phase_label(event.phase), kLabelWidth) << ' ' << detail << '\n' << std::flush;
    return;
  }
  bool complete = event.total > 0 && event.bytes >= event.total;
  if (new_phase || complete || !last_draw_ || now - *last_draw_ >= kRedrawInterval) draw(now);
}

void ProgressReport::finish() {
  if (style_ == Style::Bar && line_open_) {
    out_ << '\r' << bar_line() << "\x1b[K\n" << std::flush;
    line_open_ = false;
  }
}

void ProgressReport::draw(Clock::time_point now) {
  // Carriage return and erase-to-end redraw the line in place.
  out_ << '\r' << bar_line() << "\x1b[K" << std::flush;
  line_open_ = true;
  last_draw_ = now;
}

std::optional<double> ProgressReport::rate() const {
  if (samples_.size() < 2) return std::nullopt;
  auto span = samples_.back().first - samples_.front().first;
  if (span < kShortestRateSpan) return std::nullopt;
  double seconds = std::chrono::duration<double>(span).count();
  return static_cast<double>(samples_.back().second - samples_.front().second) / seconds;
}

std::string ProgressReport::bar_line() const {
  const ProgressEvent& event = *current_;
  // The figures, most important first; what does not fit the line is left out, the bar
  // first, so that a narrow terminal still shows how far the job is.
  std::vector<std::string> figures;
  if (event.phase == "download") {
    std::string bytes = human_size(static_cast<double>(event.bytes));
    if (event.total > 0) bytes += " / " + human_size(static_cast<double>(event.total));
    figures.push_back(bytes);
    if (auto speed = rate()) {
      figures.push_back(human_size(*speed) + "/s");
      if (event.total > event.bytes && *speed > 0) {
        figures.push_back(duration_text(static_cast<double>(event.total - event.bytes) / *speed) +
                          " left");
      }
    }
  } else if (event.message) {
    figures.push_back(*event.message);
  }
  double filled = ratio(event);
  std::string shown = percent(filled);
  std::string label = pad(phase_label(event.phase), kLabelWidth);
  auto limit = static_cast<std::size_t>(std::max(columns_ - 1, 1));

  auto compose = [&](bool with_label, bool with_bar, std::size_t figure_count) {
    std::string tail = std::string(4 - shown.size(), ' ') + shown;
    for (std::size_t i = 0; i < figure_count; ++i) tail += "  " + figures[i];
    if (!with_bar) return with_label ? label + ' ' + tail : tail.substr(4 - shown.size());
    std::string head = label + " [";
    tail = "] " + tail;
    // The bar takes what the texts leave of the line, within bounds that keep it readable.
    auto spare = static_cast<long>(limit) - static_cast<long>(display_width(head)) -
                 static_cast<long>(display_width(tail));
    auto width = static_cast<std::size_t>(std::clamp(spare, kShortestBar, 40L));
    auto done = static_cast<std::size_t>(filled * static_cast<double>(width));
    return head + std::string(done, '#') + std::string(width - done, '.') + tail;
  };
  // Richest first: every figure with the bar, then without the bar, then without the
  // label; then fewer figures in the same order. The percentage stays to the last.
  constexpr std::pair<bool, bool> kLayouts[] = {{true, true}, {true, false}, {false, false}};
  for (std::size_t count = figures.size() + 1; count-- > 0;) {
    for (auto [with_label, with_bar] : kLayouts) {
      if (auto line = compose(with_label, with_bar, count); display_width(line) <= limit) {
        return line;
      }
    }
  }
  return fit(shown, limit);
}

}  // namespace tavon::cli
