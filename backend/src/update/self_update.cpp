/*
 * Carries a launcher update from the signed feed to a swapped and proven app. check gives a newer
 * feed, stage downloads and verifies its app into "next", and swap_in exchanges that with the
 * running app and opens a trial. settle_at_start, run at each launch, counts trial starts,
 * finishes steps that were cut short and swaps a failing app back; proven ends the trial. These
 * methods share the folder beside the app, where the state file tells a later process how far the
 * last one came. Whatever changes that folder's state or apps does so under its lock.
 */
#include "update/self_update.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "build_config.hpp"
#include "files.hpp"
#include "http/http_client.hpp"
#include "install/extract.hpp"
#include "install/install_lock.hpp"
#include "install/sha256.hpp"
#include "install/signature.hpp"
#include "paths.hpp"
#include "process/folder_users.hpp"
#include "time.hpp"

namespace tavon {
namespace {

// This ending also marks the folder as the updater's own: cannot_apply looks for it in the running
// app's path.
constexpr const char* kWorkSuffix = ".tavon-update";
constexpr const char* kStateName = "state.json";
constexpr const char* kNextName = "next";
constexpr const char* kPreviousName = "previous";
constexpr const char* kDownloadName = "download.zip";
constexpr const char* kUnpackName = "unpack";
constexpr std::size_t kStateLimit = 256 * 1024;
// How often a download in the background asks whether an install has started, and how
// long it waits between looks while one runs.
constexpr auto kInstallLookInterval = std::chrono::seconds(1);
constexpr auto kInstallWaitPause = std::chrono::seconds(2);

LauncherError refuse(std::string text) {
  return LauncherError::untrusted(std::move(text));
}

void warn(const std::string& text) {
  std::fprintf(stderr, "launcher: self-update: %s\n", text.c_str());
}

// Absent parts are written as null, which decode_state reads as absent because null is neither a
// string nor an object.
Json encode_state(const SelfUpdateState& state) {
  Json json{{"staged", state.staged ? Json(*state.staged) : Json(nullptr)},
            {"trial", nullptr},
            {"refused", state.refused}};
  if (state.trial) {
    json["trial"] = Json{{"version", state.trial->version},
                         {"previous", state.trial->previous},
                         {"starts", state.trial->starts}};
  }
  return json;
}

// Lenient: the file is the launcher's own, and an unreadable part is taken as absent.
SelfUpdateState decode_state(const Json& json) {
  SelfUpdateState state;
  if (!json.is_object()) return state;
  if (auto staged = json.find("staged"); staged != json.end() && staged->is_string()) {
    state.staged = staged->get<std::string>();
  }
  if (auto trial = json.find("trial"); trial != json.end() && trial->is_object()) {
    auto version = trial->value("version", Json(nullptr));
    auto previous = trial->value("previous", Json(nullptr));
    auto starts = trial->value("starts", Json(nullptr));
    // A trial counts only when all three parts have the right type: settle_at_start decides by
    // both versions and the count, so half a trial could not be settled.
    if (version.is_string() && previous.is_string() && starts.is_number_integer()) {
      state.trial = SelfUpdateState::Trial{version.get<std::string>(), previous.get<std::string>(),
                                           starts.get<int>()};
    }
  }
  if (auto refused = json.find("refused"); refused != json.end() && refused->is_array()) {
    for (const auto& entry : *refused) {
      if (entry.is_string()) state.refused.push_back(entry.get<std::string>());
    }
  }
  return state;
}

// Keeps each version once, so that settling the same failure again does not lengthen the list.
void refuse_version(SelfUpdateState& state, const std::string& version) {
  if (std::ranges::find(state.refused, version) == state.refused.end()) {
    state.refused.push_back(version);
  }
}

// The one folder a launcher archive holds: the app.
Result<std::filesystem::path> only_folder_in(const std::filesystem::path& folder) {
  auto handle = TRY(open_own_folder(folder));
  auto names = TRY(folder_entries(handle.get()));
  if (names.size() != 1) {
    return fail(refuse("the launcher archive holds " + std::to_string(names.size()) +
                       " entries, not one app folder"));
  }
  struct stat info;
  auto app = folder / names.front();
  // lstat does not follow links, so an archive whose single entry is a symbolic link to a folder
  // is refused as well.
  if (::lstat(app.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return fail(refuse("the launcher archive's entry " + names.front() + " is not a folder"));
  }
  return app;
}

// An app is never swapped under another process that runs from it.
Result<void> nobody_else_runs_from(const std::filesystem::path& app) {
  if (auto user = find_folder_user(app)) {
    return fail(LauncherError::install("another launcher process (" + std::to_string(user->pid) +
                                       ", " + user->how + ") runs from the app"));
  }
  return {};
}

}  // namespace

std::optional<SelfUpdater> SelfUpdater::for_this_build(std::shared_ptr<const AppContext> app) {
  if (app->config.release_keys.empty()) return std::nullopt;
  // The address is copied out before the call below, because that call moves app away and the
  // order in which arguments are evaluated is not fixed.
  std::string url = app->config.launcher_feed_url;
  return SelfUpdater(std::move(app), std::move(url), find_running_app(), build::kVersion);
}

SelfUpdater::SelfUpdater(std::shared_ptr<const AppContext> app, std::string feed_url,
                         Result<RunningApp> running, std::string own_version)
    : app_(std::move(app)),
      feed_url_(std::move(feed_url)),
      running_(std::move(running)),
      own_version_(std::move(own_version)) {}

// For /Applications/Foo.app this gives /Applications/.Foo.app.tavon-update. Being a sibling of the
// app, it is normally on the same volume, which the exchange needs. It reads running_ without a
// test, so callers must first know that the running app was found.
std::filesystem::path SelfUpdater::work_folder() const {
  const auto& folder = running_->folder;
  return folder.parent_path() / ("." + folder.filename().string() + kWorkSuffix);
}

// The test of running_ has to come first, since the later ones read its folder. The public steps
// that swap or stage ask here before they touch the work folder.
std::optional<std::string> SelfUpdater::cannot_apply() const {
  if (!running_)
    return "the launcher cannot tell which app it runs from: " + running_.error().detail();
  if (app_->config.release_keys.empty()) {
    return "this launcher has no release keys built in, so it cannot check a new one";
  }
  // A staged or kept copy never updates itself (it is checked from there).
  for (const auto& part : running_->folder.parent_path()) {
    // Each part of the path is tested, not just the last: an app in
    // /Applications/.Foo.app.tavon-update/unpack is recognised by the folder above unpack.
    if (part.string().ends_with(kWorkSuffix)) {
      return "this is a copy kept for the launcher's own update";
    }
  }
  return replace_problem(*running_);
}

// A missing app, an unreadable file and broken JSON all give the empty state, so callers see
// "nothing on record" and not an error. It takes no lock; methods that go on to change the state
// call it after they have locked the folder.
SelfUpdateState SelfUpdater::state() const {
  if (!running_) return {};
  auto text = read_regular_file(work_folder() / kStateName, kStateLimit);
  if (!text) return {};
  auto json = parse_json(*text);
  return json ? decode_state(*json) : SelfUpdateState{};
}

Result<void> SelfUpdater::write_state(const SelfUpdateState& state) const {
  return write_file_atomically(work_folder() / kStateName, encode_state(state).dump() + "\n");
}

// The caller must hold the lock and have state.staged set. The steps are: clear "previous", record
// the trial, exchange, then rename. An error before the record is written leaves the old record on
// disk, and one after it is picked up by settle_at_start.
Result<void> SelfUpdater::swap_in(SelfUpdateState& state) {
  auto work = work_folder();
  TRY(nobody_else_runs_from(running_->folder));
  // "previous" is only ever the app of a trial: anything there now is a leftover, and must
  // not be taken for the way back.
  TRY(remove_tree(work / kPreviousName));
  // The trial is on record before the exchange: a launcher killed between the two finds
  // its version is still the old one with "next" in place, and swaps again.
  state.trial = SelfUpdateState::Trial{*state.staged, own_version_, 0};
  state.staged.reset();
  TRY(write_state(state));
  TRY(exchange_paths(running_->folder, work / kNextName));
  // The exchange changed the app's entry in its parent folder, so that folder is synced before the
  // update goes on.
  TRY(sync_directory(running_->folder.parent_path()));
  std::error_code ignored;
  // After the exchange "next" holds the old app, and the rename gives it its proper name. A
  // failure can be ignored, because the new version does the same rename in settle_at_start when
  // it finds "next" without "previous".
  std::filesystem::rename(work / kNextName, work / kPreviousName, ignored);
  return {};
}

// Needs the lock and a trial on record. Unlike swap_in it exchanges first and records afterwards:
// if it is stopped in between, the old version starts, finds itself named as the trial's previous
// one, and completes the record. If the exchange fails, the trial stays as it was.
Result<void> SelfUpdater::swap_back(SelfUpdateState& state) {
  auto work = work_folder();
  TRY(nobody_else_runs_from(running_->folder));
  TRY(exchange_paths(running_->folder, work / kPreviousName));
  TRY(sync_directory(running_->folder.parent_path()));
  refuse_version(state, state.trial->version);
  state.trial.reset();
  TRY(write_state(state));
  (void)remove_tree(work / kPreviousName);  // the version that failed
  return {};
}

StartOutcome SelfUpdater::settle_at_start() {
  // Every start comes here: without the update's folder there is nothing to settle, and
  // that one look is all it costs.
  if (!running_) return StartOutcome::Continue;
  auto work = work_folder();
  // The lock lives inside the work folder, so the folder's existence is tested before locking.
  if (!path_exists(work) || cannot_apply()) return StartOutcome::Continue;
  auto lock = lock_exclusively(work);
  if (!lock) return StartOutcome::Continue;  // another launcher is at it
  auto state = this->state();
  auto next = work / kNextName;
  auto previous = work / kPreviousName;
  auto outcome = StartOutcome::Continue;
  // Turns a failure into a warning and tells whether the step worked, so no error leaves this
  // method.
  auto report = [](const Result<void>& done, const std::string& what) {
    if (!done) warn(what + ": " + done.error().display());
    return done.has_value();
  };

  if (state.trial && state.trial->version == own_version_) {
    // The new version runs while the old app is still called "next": the rename at the end of
    // swap_in did not happen. It must be done before a swap back, which takes the old app from
    // "previous".
    if (path_exists(next) && !path_exists(previous)) {
      std::error_code ignored;
      std::filesystem::rename(next, previous, ignored);
    }
    // With kTrialStarts at 2, the first start raises the count from 0 to 1 and the second to 2.
    // The third finds 2 and swaps back, unless proven has cleared the trial in the meantime.
    if (state.trial->starts >= kTrialStarts) {
      if (report(swap_back(state), "cannot take back " + own_version_)) {
        warn(own_version_ + " ended " + std::to_string(kTrialStarts) +
             " times before it started properly; the launcher it replaced is back");
        outcome = StartOutcome::Replaced;
      }
    } else {
      ++state.trial->starts;
      // The count is written before the launcher goes on, so a start that crashes later has
      // already been counted.
      report(write_state(state), "cannot count this start");
    }
  } else if (state.trial && state.trial->previous == own_version_ && path_exists(next)) {
    // Killed after the trial was recorded, before the exchange.
    state.staged = state.trial->version;
    state.trial.reset();
    if (report(swap_in(state), "cannot swap in " + *state.staged)) {
      outcome = StartOutcome::Replaced;
    }
  } else if (state.trial && state.trial->previous == own_version_) {
    // Swapped back, killed before the record said so.
    refuse_version(state, state.trial->version);
    state.trial.reset();
    (void)remove_tree(previous);
    report(write_state(state), "cannot record the way back");
  } else if (state.trial) {
    // Another app was put here by hand: what was kept is no longer this app's.
    state.trial.reset();
    (void)remove_tree(previous);
    report(write_state(state), "cannot forget an old trial");
  } else if (state.staged) {
    // A staged app is dropped when its version cannot be compared, is not newer, or has no "next".
    // With 0.2.0 staged and 0.2.0 already running the comparison gives 0, so it is forgotten.
    auto newer = compare_versions(*state.staged, own_version_);
    if (!newer || *newer <= 0 || !path_exists(next)) {
      state.staged.reset();
      (void)remove_tree(next);
      report(write_state(state), "cannot forget a staged app");
    } else if (report(swap_in(state), "cannot swap in the launcher staged before")) {
      outcome = StartOutcome::Replaced;
    }
  }
  return outcome;
}

void SelfUpdater::proven() {
  if (!running_) return;
  auto work = work_folder();
  if (!path_exists(work)) return;
  // A launcher-cli run beside the window may hold the lock for a moment.
  Result<UniqueFd> lock = fail(IoFailure::from_errno(EWOULDBLOCK));
  // Makes at most 20 tries with 19 pauses of 100 ms, so it sleeps for about 1.9 seconds at the
  // longest. If the lock stays taken, the trial remains open and this start stays counted.
  for (int attempt = 0; attempt < 20 && !lock; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    lock = lock_exclusively(work);
  }
  if (!lock) return;
  auto state = this->state();
  // Only the version on trial may end it; another launcher working from the same folder leaves the
  // record alone.
  if (!state.trial || state.trial->version != own_version_) return;
  state.trial.reset();
  // The record is cleared before the old app is deleted. The other order could leave a trial on
  // record whose way back is already gone.
  if (auto written = write_state(state); !written) {
    warn("cannot record that " + own_version_ + " works: " + written.error().display());
    return;
  }
  (void)remove_tree(work / kPreviousName);
  (void)remove_tree(work / kNextName);
}

// The order matters: the signature and sequence are checked on the raw document before its fields
// are decoded, and the sequence record is raised only once product and platform fit. An empty
// result means there is nothing to offer, while an error means that the feed could not be had or
// was refused.
Result<std::optional<LauncherFeed>> SelfUpdater::check() {
  auto response = TRY(http_fetch(
      app_->config.http, HttpRequest::get(feed_url_).within(app_->config.http.reply_deadline)));
  if (response.head.status < 200 || response.head.status > 299) {
    return fail(status_failure(response.head, feed_url_));
  }
  auto document = parse_json(response.body);
  if (!document) return fail(refuse("the feed is not JSON: " + document.error().description()));
  auto data = TRY(app_data_dir(*app_));
  auto record = data / kLauncherFeedSequenceFileName;
  auto keys = built_in_release_keys(app_->config);
  auto accepted = TRY(read_accepted_sequence(record));
  // The sequence accepted last goes into the check together with the keys and the present time, so
  // the verdict depends on what this machine has already seen.
  auto checked = TRY(check_signed_release(*document, keys, now_utc(), accepted, "feed"));
  auto feed = decode_launcher_feed(*document);
  if (!feed) return fail(refuse("the feed is malformed: " + feed.error()));
  if (feed->product != build::kProductName || feed->platform != app_->config.platform_key) {
    return fail(refuse("the feed is for " + feed->product + " on " + feed->platform + ", not " +
                       build::kProductName + " on " + app_->config.platform_key));
  }
  // Raised before the version is compared, so a feed that offers nothing new still moves the
  // record on.
  TRY(raise_sequence_record(record, checked.sequence));
  auto order = compare_versions(feed->version, own_version_);
  // A version that cannot be compared is treated like an old one and not offered.
  if (!order || *order <= 0) return std::optional<LauncherFeed>{};
  if (auto refused = state().refused; std::ranges::find(refused, feed->version) != refused.end()) {
    return std::optional<LauncherFeed>{};
  }
  auto system = system_version();
  // An unknown system version, or one that cannot be compared, counts as too old: value_or(-1)
  // makes a failed comparison look like "older".
  if (!system || compare_system_versions(*system, feed->minimum_system_version).value_or(-1) < 0) {
    return std::optional<LauncherFeed>{};
  }
  return std::optional(std::move(*feed));
}

// Nothing reaches "next" until size, hash, signature and version have all been checked. The lock
// is held from before the state is read until the end, including the time spent waiting for
// installs.
Result<void> SelfUpdater::stage(const LauncherFeed& feed, bool wait_for_installs,
                                const std::function<void()>& waiting) {
  if (auto why = cannot_apply()) return fail(LauncherError::install("cannot update here: " + *why));
  auto work = work_folder();
  // A folder left from an earlier update is fine, hence EEXIST is no error.
  if (::mkdir(work.c_str(), 0755) != 0 && errno != EEXIST) {
    return noted<void>(fail(IoFailure::from_errno(errno)), work.string());
  }
  auto lock = lock_exclusively(work);
  if (!lock) {
    if (is_lock_conflict(lock.error())) {
      return fail(LauncherError::install("another launcher is updating this app"));
    }
    return noted<void>(fail(lock.error()), work.string());
  }
  auto state = this->state();
  // An open trial must be settled first: swapping in a further app would delete "previous", which
  // is the only way back from the version on trial.
  if (state.trial) {
    return fail(LauncherError::install("the launcher " + state.trial->version +
                                       " has not proven itself yet"));
  }
  // The same version is already waiting, so a repeated call costs no download.
  if (state.staged == feed.version && path_exists(work / kNextName)) return {};

  auto archive = work / kDownloadName;
  // Deletes the archive and the unpack folder on every way out, success included. Both are
  // declared after the lock, so they are destroyed before it and the cleanup still happens under
  // it.
  struct RemoveOnExit {
    std::filesystem::path path;
    ~RemoveOnExit() { (void)remove_tree(path); }
  } download{archive}, unpack{work / kUnpackName};

  // Lives outside the loop, so the caller is told once even when a download is broken off and
  // waits again.
  bool told = false;
  for (;;) {
    while (install_is_running(*app_)) {
      if (!wait_for_installs) {
        return fail(LauncherError::install(
            "a game install is running; the launcher's own update waits for it"));
      }
      if (!told && waiting) waiting();
      told = true;
      std::this_thread::sleep_for(kInstallWaitPause);
    }
    // Each pass starts from nothing: O_TRUNC empties the archive, and the digest and byte count
    // below are new. A download that was broken off is not resumed. O_NOFOLLOW refuses a symbolic
    // link in the archive's place.
    auto file =
        TRY(noted(open_regular_file(archive, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644),
                  archive.string()));
    Sha256 digest;
    std::uint64_t written = 0;
    bool install_started = false;
    auto last_look = std::chrono::steady_clock::now();
    auto fetched = http_stream(
        app_->config.http, HttpRequest::get(feed.download_url),
        [&](const HttpResponseHead& head) -> Result<void> {
          if (head.status < 200 || head.status > 299) {
            return fail(status_failure(head, feed.download_url));
          }
          return {};
        },
        [&](std::span<const std::byte> chunk) -> Result<void> {
          written += chunk.size();
          // Tested before the chunk is written, so the file never grows beyond the feed's size.
          // With 1000 bytes announced and 900 received, a chunk of 200 stops the download at 900
          // on disk.
          if (written > feed.size_bytes) {
            return fail(refuse("the launcher archive is larger than the feed's " +
                               std::to_string(feed.size_bytes) + " bytes"));
          }
          digest.update(chunk);
          TRY(write_all(file.get(), std::string_view(reinterpret_cast<const char*>(chunk.data()),
                                                     chunk.size())));
          // Looks for an install at most once a second, and only when a chunk arrives, so that the
          // check does not run for every chunk.
          if (auto now = std::chrono::steady_clock::now();
              now - last_look >= kInstallLookInterval) {
            last_look = now;
            // A game install gets the line to itself.
            if (install_is_running(*app_)) {
              install_started = true;
              return fail(LauncherError::install("a game install started"));
            }
          }
          return {};
        });
    // install_started separates a stop made on purpose from a real network or disk error. Only the
    // former goes round again, and only if the caller agreed to wait.
    if (!fetched && install_started && wait_for_installs) continue;
    if (!fetched) return fail(fetched.error());
    // The test in the stream catches only an archive that is too long; this one catches one that
    // ended early.
    if (written != feed.size_bytes) {
      return fail(refuse("the launcher archive is " + std::to_string(written) +
                         " bytes, not the feed's " + std::to_string(feed.size_bytes)));
    }
    auto actual = TRY(digest.finish_hex());
    if (actual != feed.sha256) return fail(LauncherError::integrity(feed.sha256, actual));
    break;
  }

  // A run that was killed could not clean up after itself, and leftovers here would make
  // only_folder_in count more than one entry.
  TRY(remove_tree(unpack.path));
  TRY(tavon::create_directories(unpack.path));
  TRY(run_ditto(archive, unpack.path));
  auto candidate = TRY(only_folder_in(unpack.path));
  if (auto checked = check_new_app(candidate, *running_, feed.version); !checked) {
    // Any failed check refuses the version for good, so check no longer offers it. Saving that is
    // best effort: the caller gets the reason for the refusal, not a write error.
    refuse_version(state, feed.version);
    (void)write_state(state);
    return fail(checked.error());
  }
  // A rename cannot replace a folder that has contents, so an older staged app has to go first. If
  // the move then fails, a version still on record has no "next", and settle_at_start forgets it.
  TRY(remove_tree(work / kNextName));
  std::error_code moved;
  std::filesystem::rename(candidate, work / kNextName, moved);
  if (moved)
    return noted<void>(fail(IoFailure::from_error_code(moved)), (work / kNextName).string());
  state.staged = feed.version;
  TRY(write_state(state));
  return {};
}

Result<std::optional<std::string>> SelfUpdater::swap_staged() {
  if (auto why = cannot_apply()) return fail(LauncherError::install("cannot update here: " + *why));
  auto work = work_folder();
  if (!path_exists(work)) return std::optional<std::string>{};
  auto lock = lock_exclusively(work);
  if (!lock) {
    if (is_lock_conflict(lock.error())) {
      return fail(LauncherError::install("another launcher is updating this app"));
    }
    return fail(lock.error());
  }
  auto state = this->state();
  if (!state.staged || !path_exists(work / kNextName)) return std::optional<std::string>{};
  // Copied before the swap, because swap_in empties state.staged.
  std::string version = *state.staged;
  TRY(swap_in(state));
  return std::optional(version);
}

// execv replaces the process without flushing stdio, so buffered output is written out first. The
// path is the same as before, but after a swap it leads to the other app's program.
void restart_in_place(const RunningApp& app, char** argv) {
  std::fflush(nullptr);
  auto program = app.folder / app.program;
  ::execv(program.c_str(), argv);
  warn("cannot start " + program.string() + ": " + IoFailure::from_errno(errno).description);
}

std::vector<std::string> SelfUpdater::describe(const std::optional<std::string>& available) const {
  std::vector<std::string> lines;
  auto state = this->state();
  auto why = cannot_apply();
  // A reason that blocks updating is joined to the offered version when there is one, and stands
  // alone otherwise, so it appears in one line at most.
  if (available && why) {
    lines.push_back(*available + " is available but cannot be applied here: " + *why);
  } else if (available) {
    lines.push_back(*available + " is available");
  } else if (why) {
    lines.push_back("cannot update here: " + *why);
  }
  if (state.staged) {
    lines.push_back(*state.staged +
                    " is downloaded and checked; it swaps in when the launcher "
                    "closes or starts");
  }
  if (state.trial) {
    lines.push_back(state.trial->version + " is on trial (" + std::to_string(state.trial->starts) +
                    " of " + std::to_string(kTrialStarts) + " starts); " + state.trial->previous +
                    " is kept until it has proven itself");
  }
  if (!state.refused.empty()) {
    std::string text = "never again: ";
    for (std::size_t i = 0; i < state.refused.size(); ++i) {
      // The separator goes before each entry but the first: two refused versions give "never
      // again: 0.2.0, 0.3.0".
      text += (i ? ", " : "") + state.refused[i];
    }
    lines.push_back(text);
  }
  return lines;
}

}  // namespace tavon
