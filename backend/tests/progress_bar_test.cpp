/*
 * Checks the text that ProgressReport writes during an install job, either as plain lines or as a
 * bar redrawn in place. Events are fed with time points chosen by the tests, so rates, time left
 * and the pace of drawing can be tested without waiting. Bar output is reduced to what a terminal
 * would finally show before it is compared.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "cli/progress_bar.hpp"

namespace tavon::cli {
namespace {

using namespace std::chrono_literals;

// A whole job's events, as the install job sends them, with a second between downloads.
void feed_job(ProgressReport& report, Clock::time_point start) {
  auto event = [](const char* phase, std::uint64_t bytes, std::uint64_t total,
                  std::optional<std::string> message = std::nullopt) {
    return ProgressEvent{phase, bytes, total, std::move(message)};
  };
  report.update(event("download", 0, 10'000'000), start);
  report.update(event("download", 2'000'000, 10'000'000), start + 1s);
  report.update(event("download", 4'000'000, 10'000'000), start + 2s);
  // Soon after the last drawing, but a completed bar is drawn at once.
  report.update(event("download", 10'000'000, 10'000'000), start + 2s + 10ms);
  // The phases after the download count 0 of 1 and then 1 of 1, so their bar is either empty or
  // full.
  report.update(event("verify", 0, 1, "sha256 검증"), start + 3s);
  report.update(event("verify", 1, 1, "sha256 OK"), start + 3s);
  report.update(event("extract", 0, 1, "압축 해제 중"), start + 3s);
  report.update(event("extract", 1, 1, "압축 해제 완료"), start + 4s);
  report.update(event("done", 1, 1, "설치 완료"), start + 4s);
  report.finish();
}

// What a terminal shows: each line as its last redraw left it.
std::vector<std::string> screen(const std::string& output) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  // An unfinished last line is returned too, which lets a test look at a bar still being drawn.
  for (std::string line; std::getline(in, line);) {
    // Without a carriage return rfind gives npos, and npos + 1 wraps to 0, so the whole line is
    // kept.
    line = line.substr(line.rfind('\r') + 1);
    // The erase-to-end-of-line sequence is three bytes long and takes no room on the screen.
    if (line.ends_with("\x1b[K")) line.resize(line.size() - 3);
    lines.push_back(line);
  }
  return lines;
}

TEST(ProgressBarTest, WithoutATerminalEachPhaseGetsOnePlainLineAsItBegins) {
  std::ostringstream out;
  ProgressReport report(out, ProgressReport::Style::Lines, 80);
  feed_job(report, Clock::now());
  // Each line carries the text of its phase's first event, so the later "sha256 OK" does not
  // appear.
  EXPECT_EQ(out.str(),
            "DOWNLOADING 10.0 MB\n"
            "VERIFYING   sha256 검증\n"
            "EXTRACTING  압축 해제 중\n"
            "READY       설치 완료\n");
}

TEST(ProgressBarTest, OnATerminalEachPhaseEndsAsAFullBarWithItsLastFigures) {
  std::ostringstream out;
  ProgressReport report(out, ProgressReport::Style::Bar, 80);
  feed_job(report, Clock::now());
  // 10 MB in 2.01 s is 4.98 MB/s, shown as 5.0. The download bar has 31 cells, which brings its
  // line to 79 columns; the other bars stop at 40 cells although there is room for more.
  EXPECT_EQ(screen(out.str()),
            (std::vector<std::string>{
                "DOWNLOADING [###############################] 100%  10.0 MB / 10.0 MB  5.0 MB/s",
                "VERIFYING   [########################################] 100%  sha256 OK",
                "EXTRACTING  [########################################] 100%  압축 해제 완료",
                "READY       [########################################] 100%  설치 완료",
            }));
}

TEST(ProgressBarTest, MidDownloadTheBarShowsBytesRateAndTimeLeftWithinTheTerminalsWidth) {
  auto start = Clock::now();
  for (int columns : {100, 80, 40}) {
    std::ostringstream out;
    ProgressReport report(out, ProgressReport::Style::Bar, columns);
    report.update({"download", 0, 10'000'000, std::nullopt}, start);
    report.update({"download", 2'000'000, 10'000'000, std::nullopt}, start + 1s);
    report.update({"download", 4'000'000, 10'000'000, std::nullopt}, start + 2s);
    // The report is not finished here, so the last line is the drawing made at 4 MB.
    auto shown = screen(out.str()).back();
    SCOPED_TRACE(shown);
    // Strictly less, so the last column stays free.
    EXPECT_LT(display_width(shown), static_cast<std::size_t>(columns));
    if (columns >= 80) {
      // 4 of 10 MB is 40%; 4 MB in 2 s is 2.0 MB/s, and the remaining 6 MB take 3 s at that rate.
      EXPECT_TRUE(shown.ends_with("]  40%  4.0 MB / 10.0 MB  2.0 MB/s  0:03 left"));
    }
  }
}

TEST(ProgressBarTest, NarrowTerminalsKeepTheFiguresOnOneLineAndDropTheBarFirst) {
  struct Case {
    int columns;
    std::string download;  // the line mid-download
    std::string extract;   // the line of a finished phase
  };
  // With one column kept free, 60 columns hold the 55 of the download figures but no useful bar.
  // At 40 the phase name and the time left go too, leaving 31. At 20 the name and percentage fit
  // in 16, at 12 only the percentage does, and at 3 even that is cut to two characters.
  const Case cases[] = {
      {60, "DOWNLOADING  40%  4.0 MB / 10.0 MB  2.0 MB/s  0:03 left",
       "EXTRACTING  [" + std::string(24, '#') + "] 100%  압축 해제 완료"},
      {40, "40%  4.0 MB / 10.0 MB  2.0 MB/s", "EXTRACTING  100%  압축 해제 완료"},
      {20, "DOWNLOADING  40%", "EXTRACTING  100%"},
      {12, "40%", "100%"},
      {3, "40", "10"},
  };
  auto start = Clock::now();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.columns);
    std::ostringstream out;
    ProgressReport report(out, ProgressReport::Style::Bar, c.columns);
    report.update({"download", 0, 10'000'000, std::nullopt}, start);
    report.update({"download", 2'000'000, 10'000'000, std::nullopt}, start + 1s);
    report.update({"download", 4'000'000, 10'000'000, std::nullopt}, start + 2s);
    // A new phase closes the download's line as it stands, at 40%.
    report.update({"extract", 1, 1, "압축 해제 완료"}, start + 3s);
    report.finish();
    auto shown = screen(out.str());
    ASSERT_EQ(shown.size(), 2u);  // one line per phase, however narrow: no wrapped redraws
    EXPECT_EQ(shown[0], c.download);
    EXPECT_EQ(shown[1], c.extract);
    for (const auto& line : shown) {
      EXPECT_LT(display_width(line), static_cast<std::size_t>(c.columns));
    }
  }
}

TEST(ProgressBarTest, ADownloadOfUnknownSizeEndsShowingItsLastBytesAtZeroPercent) {
  std::ostringstream out;
  ProgressReport report(out, ProgressReport::Style::Bar, 80);
  auto start = Clock::now();
  // A total of 0 means the size is unknown, so the percentage stays at 0 however many bytes
  // arrive.
  report.update({"download", 0, 0, std::nullopt}, start);
  // Too soon to be drawn; finishing must still show it.
  report.update({"download", 1'500'000, 0, std::nullopt}, start + 10ms);
  report.finish();
  auto shown = screen(out.str());
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(shown[0].starts_with("DOWNLOADING [....")) << shown[0];
  EXPECT_TRUE(shown[0].ends_with("]   0%  1.5 MB")) << shown[0];
}

}  // namespace
}  // namespace tavon::cli
