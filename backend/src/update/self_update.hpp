#pragma once
// The launcher's own updates: the signed feed checked, the new app downloaded and checked
// beside the running one, the two swapped in one step when the launcher ends (or at its
// next start), and the old app kept until the new one has proven itself, so that a new
// launcher that keeps failing is swapped back and never offered again.
//
// Beside the app, in a hidden folder ".{app}.tavon-update", live the staged app ("next"),
// the app it replaced while the new one is on trial ("previous"), the state and the lock.
// The feed's sequence record is kept in the application-data folder, like the release one.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app.hpp"
#include "error.hpp"
#include "update/launcher_feed.hpp"
#include "update/running_app.hpp"

namespace tavon {

// A new launcher that ends before it has proven itself this many times in a row is swapped
// back at its next start.
inline constexpr int kTrialStarts = 2;

// What is on record beside the app (state.json).
struct SelfUpdateState {
  std::optional<std::string> staged;  // the version waiting in "next"
  struct Trial {
    std::string version;   // swapped in, not yet proven
    std::string previous;  // the version kept in "previous"
    int starts = 0;        // starts that have not (yet) proven it
  };
  std::optional<Trial> trial;
  std::vector<std::string> refused;  // never offered again
};

// Where a launcher that has ended its start-up checks stands.
enum class StartOutcome {
  Continue,  // run on as this program
  Replaced,  // the app changed: run the program at the same place in the app instead
};

class SelfUpdater {
 public:
  // The updater of the running app with this build's feed, which may be empty (no check:
  // an update applied with launcher-cli self-update URL still has its start and its trial
  // settled); none without release keys, which never update.
  static std::optional<SelfUpdater> for_this_build(std::shared_ptr<const AppContext> app);
  // The same with another feed address and app (tests, launcher-cli's FEED_URL).
  SelfUpdater(std::shared_ptr<const AppContext> app, std::string feed_url,
              Result<RunningApp> running, std::string own_version);

  const std::string& feed_url() const { return feed_url_; }
  const std::string& own_version() const { return own_version_; }
  // The running app, or why there is none.
  const Result<RunningApp>& running() const { return running_; }
  // Why this app cannot be replaced here; none when it can.
  std::optional<std::string> cannot_apply() const;

  // Before anything else at start: a staged app the last run could not swap in is swapped
  // in now, and a new app that failed its trial is swapped back (Replaced: start the
  // program again). Counts this start against a trial. Never fails: problems are noted on
  // standard error and the launcher runs on as it is.
  StartOutcome settle_at_start();
  // This launcher has proven itself: the app it replaced is deleted.
  void proven();

  // Fetches and checks the feed: the newer launcher it offers, none when there is none for
  // this app (same or older version, refused before, a newer system needed). Errors say
  // why the feed was refused or could not be had.
  Result<std::optional<LauncherFeed>> check();
  // Downloads the feed's app, checks it and puts it in "next". While an install runs it
  // waits (calling `waiting` once), unless `wait_for_installs` is false: then it stops with
  // an error saying so. A new app that fails its check is deleted and its version refused.
  Result<void> stage(const LauncherFeed& feed, bool wait_for_installs,
                     const std::function<void()>& waiting = {});
  // Swaps the staged app in, if there is one and nothing holds it back: gives the version
  // swapped in, none when nothing was staged; an error says why it waits.
  Result<std::optional<std::string>> swap_staged();

  // The state on record; an empty one when there is none.
  SelfUpdateState state() const;
  // Where the update stands, in lines for people ("0.1.0 is on trial ..."), with the
  // version the feed offers if it was checked; none when there is nothing to say.
  std::vector<std::string> describe(const std::optional<std::string>& available) const;

 private:
  std::filesystem::path work_folder() const;
  Result<void> write_state(const SelfUpdateState& state) const;
  Result<void> swap_in(SelfUpdateState& state);
  Result<void> swap_back(SelfUpdateState& state);

  std::shared_ptr<const AppContext> app_;
  std::string feed_url_;
  Result<RunningApp> running_;
  std::string own_version_;
};

// Runs the program at the running program's place in the app again, with the same
// arguments: the app there changed at start. Returns only when that fails (noted on
// standard error); the launcher then runs on as it is.
void restart_in_place(const RunningApp& app, char** argv);

}  // namespace tavon
