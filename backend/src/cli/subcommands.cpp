/*
 * Runs one launcher operation from a command line and turns its outcome into printed text and an
 * exit status. The parser writes options into the caller's config first; then most commands build
 * a launcher around it, send named commands through its dispatcher and block on each reply. The
 * self-update command works on an updater with a context of its own instead. Install progress
 * takes a side path, from the event sink to a report attached just for that call. When no command
 * is given the result is empty, and the caller carries on with the same, possibly changed, config.
 */
#include "cli/subcommands.hpp"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <future>
#include <iostream>
#include <mutex>

#include "build_config.hpp"
#include "cli/offer.hpp"
#include "cli/progress_bar.hpp"
#include "cli/stdio_driver.hpp"
#include "cli/terminal.hpp"
#include "commands.hpp"
#include "game/openers.hpp"
#include "http/http_client.hpp"
#include "install/progress.hpp"
#include "install/signature.hpp"
#include "text.hpp"
#include "update/self_update.hpp"

namespace tavon::cli {
namespace {

constexpr int kFailed = 1;
constexpr int kUsageError = 2;

// The text ends on the JSON lines heading because the caller's usage text is appended right after
// it, so new sections belong above that heading.
constexpr const char* kExamples = R"(
Examples:
  launcher-cli status                 what is installed, what the launcher would offer,
                                      and who is signed in
  launcher-cli status --json          the same as the commands answer it
  launcher-cli check                  what the launcher would offer: Install, Update or Play,
                                      or why the manifest is refused
  launcher-cli install                install or update from the build's manifest address
  launcher-cli install http://127.0.0.1:8765/manifest/morvek-dev.json
  launcher-cli install --full         the whole archive, even where a patch is listed
  launcher-cli play                   start the installed game as a guest
  launcher-cli play --login demo      sign in (password asked for), then start the game
  launcher-cli login demo             check a user name and password
  launcher-cli open install-folder    show the install folder (or: open logs)
  launcher-cli self-update            whether a newer launcher is out, and what updating
                                      this one would do (--apply does it)
  launcher-cli --version              this build: version, platform, addresses, release keys

The password is read from the terminal without echo, or as the first line of standard
input when that is not a terminal; never from the command line. A sign-in lasts as long
as one launcher-cli run, so sign in with play --login to play signed in.
Exit status: 0 done, 1 the command failed (its error on standard error, then what failed
and where), 2 usage error.

Without a command, launcher-cli speaks JSON lines:

)";

// Hands install progress to the report in place, if any; events arrive on the job's thread.
class ProgressSink : public EventSink {
 public:
  // Shares its mutex with emit, so once attach(nullptr) returns no event is still inside the old
  // report, and the report may be finished or destroyed.
  void attach(ProgressReport* report) {
    std::lock_guard lock(mutex_);
    report_ = report;
  }

  void emit(std::string_view event, std::string payload_json) override {
    if (event != kInstallProgressEvent) return;
    auto payload = parse_json(payload_json);
    // Progress is for display alone, so a payload that does not parse to an object is dropped and
    // the job goes on.
    if (!payload || !payload->is_object()) return;
    ProgressEvent progress;
    progress.phase = payload->value("phase", "");
    progress.bytes = payload->value("bytes", std::uint64_t{0});
    progress.total = payload->value("total", std::uint64_t{0});
    // A missing, null or non-string message leaves the optional unset, which the bar treats
    // differently from an empty text: unset adds no figure to the line.
    if (auto message = payload->find("message");
        message != payload->end() && message->is_string()) {
      progress.message = message->get<std::string>();
    }
    // Parsing is done before the lock is taken. The lock then covers the whole update, because the
    // report has no locking of its own and attach may run on another thread.
    std::lock_guard lock(mutex_);
    if (report_) report_->update(progress, Clock::now());
  }

 private:
  std::mutex mutex_;
  ProgressReport* report_ = nullptr;
};

// One process's launcher: the dispatcher and the session slot live as long as it does.
class Launcher {
 public:
  explicit Launcher(const Config& config)
      : app_(std::make_shared<AppContext>(AppContext{
            .config = config,
            .home = HomeSource::system(),
            .events = progress_,
            .opener = make_system_opener(),
        })),
        dispatcher_(app_, std::make_shared<SessionSlot>(), tasks_) {}
  // Jobs may still be using the context and the sink, so they are waited for before the members go
  // away.
  ~Launcher() { tasks_->wait_idle(); }
  Launcher(const Launcher&) = delete;

  // Calls a command as the page does and waits for its reply.
  Reply call(std::string_view name, const Json& args = Json::object()) {
    // The callback writes to this local promise by reference, so the function has to stay here
    // until the reply has come. A false result from dispatch means that no reply will follow, and
    // waiting for one would hang.
    std::promise<Reply> answer;
    auto reply = answer.get_future();
    if (!dispatcher_.dispatch(name, args, [&answer](Reply r) { answer.set_value(std::move(r)); })) {
      return Reply::failure(unknown_command_text(name));
    }
    return reply.get();
  }

  const Config& config() const { return app_->config; }
  ProgressSink& progress() { return *progress_; }

 private:
  // Declaration order matters here: the sink and the task runner are initialised before app_ and
  // dispatcher_, whose constructors take them. Moving them below would hand over members that are
  // not yet constructed.
  std::shared_ptr<ProgressSink> progress_ = std::make_shared<ProgressSink>();
  std::shared_ptr<TaskRunner> tasks_ = std::make_shared<TaskRunner>();
  std::shared_ptr<AppContext> app_;
  Dispatcher dispatcher_;
};

// Returns the exit status, so that a caller can print the error and leave in one statement.
int failed(const std::string& text) {
  std::cerr << text << '\n';
  return kFailed;
}

// The error text as the page gets it, then what failed and where, for the person reading.
std::string with_notes(std::string text, const std::vector<std::string>& notes) {
  // Each note goes on its own line, indented by two spaces: "no reply" with the one note "while
  // connecting" becomes "no reply", then "  while connecting".
  for (const auto& note : notes) text += "\n  " + note;
  return text;
}

int failed(const Reply& reply) {
  // A string is printed without its JSON quotes; any other value is printed as compact JSON.
  return failed(with_notes(
      reply.value.is_string() ? reply.value.get<std::string>() : reply.value.dump(), reply.notes));
}

// The manifest as the page fetches it: any 2xx status, the body as JSON, untyped.
std::expected<Json, std::string> fetch_manifest(const Config& config, const std::string& url) {
  // Two kinds of failure stay apart: no response at all gives the transport's error with its
  // notes, while a response outside 200 to 299 gives the status and the address, as in "manifest
  // HTTP 404 (...)".
  auto response = http_fetch(config.http, HttpRequest::get(url));
  if (!response) {
    return std::unexpected(with_notes(response.error().display(), response.error().notes()));
  }
  int status = response->head.status;
  if (status < 200 || status > 299) {
    return std::unexpected("manifest HTTP " + std::to_string(status) + " (" + url + ")");
  }
  // This first parse serves to check the body and to describe what is wrong with it; its value is
  // not the one returned.
  auto checked = parse_json(response->body);
  if (!checked) {
    return std::unexpected("manifest is not JSON: " + checked.error().description() + " (" + url +
                           ")");
  }
  // Parsed again without the repeated-key markers: the page's JSON.parse keeps the last
  // value, and the backend decodes what the page would send.
  return Json::parse(response->body, nullptr, false);
}

// The manifest's verdict as the page asks for it: `verify_manifest`'s answer.
Json verdict_of(Launcher& launcher, const Json& manifest) {
  auto reply = launcher.call("verify_manifest", {{"manifest", manifest}});
  // A failed question refuses like a refusal: nothing is offered that could not be checked.
  if (!reply.ok) {
    // Has the refusal key that refusal_in looks for, so callers handle a failed question and a
    // real verdict through the same path.
    return Json{{"accepted", false},
                {"refusal", reply.value},
                {"sequence", nullptr},
                {"expiresAt", nullptr}};
  }
  return reply.value;
}

std::optional<std::string> refusal_in(const Json& verdict) {
  auto refusal = verdict.find("refusal");
  // An absent, null or non-string refusal counts as accepted, so the function gives a value just
  // when there is a text to show.
  if (refusal == verdict.end() || !refusal->is_string()) return std::nullopt;
  return refusal->get<std::string>();
}

// The offer's line, after the refusal's when the manifest is refused.
void print_offer(const Offer& offer, std::string_view platform) {
  // Labels here and in the other printed reports are padded to 11 columns so that the values line
  // up; a new label has to keep that width.
  if (offer.refusal) std::cout << "Refused    " << *offer.refusal << '\n';
  std::cout << "Offer      " << describe_offer(offer, platform) << '\n';
}

std::string build_text(const Json& object, std::string_view version_key,
                       std::string_view build_key) {
  return field_text(object, version_key) + " (build " + field_text(object, build_key) + ")";
}

// Signs in as the page's login form does: the name trimmed, the password as typed.
int sign_in(Launcher& launcher, const std::string& user) {
  std::string username(trim(user, kAsciiSpace));
  // Tested before the prompt, so nobody types a password for a name that cannot be used. A name of
  // blanks alone ends here too, with status 2 rather than 1.
  if (username.empty()) {
    std::cerr << "launcher-cli: the user name is empty\n";
    return kUsageError;
  }
  // The prompt goes to standard error, which keeps standard output for results even when it is
  // piped.
  auto password = read_password(std::cin, std::cerr, "Password for " + username + ": ");
  if (!password || password->empty()) return failed("launcher-cli: no password given");
  auto reply = launcher.call("auth_login", {{"username", username}, {"password", *password}});
  if (!reply.ok) return failed(reply);
  return 0;
}

// The launcher's own updates with the feed at `url`; none without one.
std::optional<SelfUpdater> self_updater(const Config& config, const std::string& url) {
  // The address is a parameter rather than read from config because self-update accepts another
  // feed on its command line. A non-empty address always yields an updater, which lets callers
  // that have tested it dereference the result.
  if (url.empty()) return std::nullopt;
  auto app = std::make_shared<AppContext>(AppContext{
      .config = config, .home = HomeSource::system(), .events = nullptr, .opener = nullptr});
  return SelfUpdater(std::move(app), url, find_running_app(), build::kVersion);
}

// The feed's newer launcher, for status and --version: its version, or none, with why the
// check failed in `problem`.
std::optional<std::string> available_version(SelfUpdater& updater, std::string& problem) {
  // The result has two layers: the outer one fails when the check itself fails, the inner one is
  // empty when nothing newer is offered. Both come back as no version, so a caller tells them
  // apart by whether problem was filled.
  auto offered = updater.check();
  if (!offered) {
    problem = with_notes(offered.error().display(), offered.error().notes());
    return std::nullopt;
  }
  return *offered ? std::optional((*offered)->version) : std::nullopt;
}

// When the "Update" lines ask the feed: always (status), or only where the update cannot be
// applied, for the player to learn whether one is out (--version).
enum class FeedCheck { Always, WhereItCannotApply };

// "Feed" and "Update" lines: the launcher's own feed, then where its update stands.
std::string self_update_lines(const Config& config, FeedCheck when) {
  // Both reasons for being off are settled before an updater is made, so neither case contacts the
  // feed.
  if (config.launcher_feed_url.empty()) {
    return "Update     off: this build has no feed address\n";
  }
  std::string text = "Feed       " + config.launcher_feed_url + "\n";
  if (config.release_keys.empty()) {
    return text +
           "Update     off: with no release keys built in, nothing is checked, so the "
           "launcher never replaces itself\n";
  }
  auto updater = self_updater(config, config.launcher_feed_url);
  // With WhereItCannotApply the feed is asked only if cannot_apply gives a reason. When the update
  // could be applied, available stays empty because nobody asked, not because nothing is out.
  bool check_feed = when == FeedCheck::Always || updater->cannot_apply().has_value();
  std::string problem;
  auto available = check_feed ? available_version(*updater, problem) : std::nullopt;
  if (!problem.empty()) text += "Update     the feed is refused or out of reach: " + problem + "\n";
  auto lines = updater->describe(available);
  // "Up to date" is claimed only after the feed was asked and answered without a problem, and when
  // describe has nothing else to say. Dropping either condition would print it for a feed that was
  // skipped or could not be reached.
  if (lines.empty() && check_feed && problem.empty()) {
    lines.push_back(std::string("up to date (") + build::kVersion + ")");
  }
  for (const auto& line : lines) text += "Update     " + line + "\n";
  return text;
}

// The launcher's own update as status --json gives it; null without a feed.
Json self_update_json(const Config& config) {
  auto updater = self_updater(config, config.launcher_feed_url);
  // No feed and no release keys both give null, which makes the caller leave the whole entry out.
  // The keys are tested before the check, so without them no request is made.
  if (!updater || config.release_keys.empty()) return nullptr;
  std::string problem;
  auto available = available_version(*updater, problem);
  auto state = updater->state();
  auto why = updater->cannot_apply();
  Json trial = nullptr;
  if (state.trial) {
    trial = Json{{"version", state.trial->version},
                 {"previous", state.trial->previous},
                 {"starts", state.trial->starts}};
  }
  // The object has the same keys each time, with null standing for no value, so a reader of the
  // JSON can tell "nothing newer" (available and feedProblem both null) from a failed check
  // (feedProblem set).
  return Json{{"feedUrl", config.launcher_feed_url},
              {"version", std::string(build::kVersion)},
              {"available", available ? Json(*available) : Json(nullptr)},
              {"feedProblem", problem.empty() ? Json(nullptr) : Json(problem)},
              {"cannotApply", why ? Json(*why) : Json(nullptr)},
              {"staged", state.staged ? Json(*state.staged) : Json(nullptr)},
              {"trial", trial},
              {"refused", state.refused}};
}

int run_status(Launcher& launcher, bool as_json, const std::string& url) {
  auto state = launcher.call("read_install_state");
  // The install state is the one answer that status cannot do without; its failure ends the
  // command, unlike a manifest or feed that is out of reach.
  if (!state.ok) return failed(state);
  auto user = launcher.call("auth_status");
  auto platform = launcher.call("current_platform_cmd").value.get<std::string>();
  // Status is about this machine first: a manifest that cannot be fetched is reported, as
  // the window's Retry, not a failure of the command.
  auto manifest = fetch_manifest(launcher.config(), url);
  // Null here means that the manifest was not fetched, so the question was never asked. A refused
  // manifest gives an object with a refusal instead.
  Json verdict = manifest ? verdict_of(launcher, *manifest) : Json(nullptr);
  if (as_json) {
    // These three entries are present in every output, null or not, while download and selfUpdate
    // are added only when they hold something. Scripts have to test for those two.
    Json status{{"read_install_state", state.value},
                {"auth_status", user.value},
                {"verify_manifest", verdict}};
    // What an Update would download, when one is offered.
    if (manifest) {
      auto download =
          download_of(decide_offer(*manifest, state.value, platform, refusal_in(verdict)));
      if (!download.is_null()) status["download"] = std::move(download);
    }
    if (auto own = self_update_json(launcher.config()); !own.is_null()) {
      status["selfUpdate"] = std::move(own);
    }
    std::cout << status.dump() << '\n';
    return 0;
  }
  const Json& installed = state.value;
  if (installed.is_null()) {
    std::cout << "Installed  nothing\n";
  } else {
    std::cout << "Version    " << field_text(installed, "installedVersion") << '\n'
              << "Build      " << field_text(installed, "installedBuildId") << '\n'
              << "Channel    " << field_text(installed, "channel") << '\n'
              << "Folder     " << field_text(installed, "installPath") << '\n'
              << "Installed  " << field_text(installed, "installedAt") << '\n';
  }
  std::cout << "Manifest   " << url << '\n';
  if (manifest) {
    print_offer(decide_offer(*manifest, installed, platform, refusal_in(verdict)), platform);
  } else {
    // Printed as a normal line with status 0, since the lines about this machine are still valid.
    std::cout << "Offer      Retry (the manifest cannot be fetched: " << manifest.error() << ")\n";
  }
  std::cout << "Signed in  "
            << (user.value.is_string() ? user.value.get<std::string>()
                                       : "no one (a sign-in lasts one run: play --login USER)")
            << '\n';
  // Without a feed address status leaves these lines out altogether, whereas self_update_lines
  // would print that updates are off.
  if (!launcher.config().launcher_feed_url.empty()) {
    std::cout << self_update_lines(launcher.config(), FeedCheck::Always);
  }
  return 0;
}

int run_check(Launcher& launcher, const std::string& url) {
  auto manifest = fetch_manifest(launcher.config(), url);
  // Here the manifest is the point of the command, so failing to fetch it gives status 1, where
  // status would only report it. A manifest that was fetched but refused is printed as such and
  // still gives 0.
  if (!manifest) return failed(manifest.error());
  auto state = launcher.call("read_install_state");
  if (!state.ok) return failed(state);
  auto platform = launcher.call("current_platform_cmd").value.get<std::string>();
  auto refusal = refusal_in(verdict_of(launcher, *manifest));
  std::cout << "Manifest   " << url << '\n'
            << "Latest     " << build_text(*manifest, "latestVersion", "buildId") << '\n'
            << "Installed  "
            << (state.value.is_null()
                    ? std::string("nothing")
                    : build_text(state.value, "installedVersion", "installedBuildId"))
            << '\n';
  print_offer(decide_offer(*manifest, state.value, platform, refusal), platform);
  return 0;
}

int run_install(Launcher& launcher, const std::string& url, bool whole_archive) {
  auto manifest = fetch_manifest(launcher.config(), url);
  if (!manifest) return failed(manifest.error());
  // Redrawing needs a terminal that obeys control sequences; output to a file or pipe gets one
  // plain line per phase.
  auto style =
      is_terminal(STDOUT_FILENO) ? ProgressReport::Style::Bar : ProgressReport::Style::Lines;
  ProgressReport report(std::cout, style, terminal_columns(STDOUT_FILENO));
  launcher.progress().attach(&report);
  Json args{{"manifest", *manifest}, {"manifestUrl", url}};
  // Sent only when asked for; otherwise the command receives no wholeArchive member at all.
  if (whole_archive) args["wholeArchive"] = true;
  auto reply = launcher.call("download_and_install", args);
  // The order matters: detaching first means that no late event can redraw the bar while finish
  // ends its line. Finishing comes before any result or error is printed, so that text starts on a
  // fresh line.
  launcher.progress().attach(nullptr);
  report.finish();
  if (!reply.ok) return failed(reply);
  std::cout << "Installed " << build_text(reply.value, "installedVersion", "installedBuildId")
            << " in " << field_text(reply.value, "installPath") << '\n';
  return 0;
}

int run_play(Launcher& launcher, const std::optional<std::string>& login) {
  // An absent login means a guest, while an empty one goes to sign_in and is refused with status
  // 2. Signing in has to come before standard input is replaced below, because the password is
  // read from there.
  if (login) {
    if (int status = sign_in(launcher, *login); status != 0) return status;
  }
  // The game gets neither the tester's terminal nor what is left of piped input (a
  // password line above all).
  if (auto detached = give_standard_input_the_null_device(); !detached) {
    std::cerr << "launcher-cli: cannot detach standard input: " << detached.error().detail()
              << '\n';
    return 1;
  }
  auto reply = launcher.call("launch_game");
  if (!reply.ok) return failed(reply);
  // Asked through the same launcher that signed in, since the session lives in that object; a
  // value that is not a string means a guest.
  auto user = launcher.call("auth_status").value;
  std::cout << "The game started "
            << (user.is_string() ? "for " + user.get<std::string>() : std::string("as a guest"))
            << " and was still running 1.5 s later.\n";
  return 0;
}

int run_login(Launcher& launcher, const std::string& user) {
  if (int status = sign_in(launcher, user); status != 0) return status;
  // The name is read back from the session rather than repeated from the argument, so the printed
  // text shows who is really signed in.
  auto name = launcher.call("auth_status").value.get<std::string>();
  std::cout << "Signed in as " << name << ".\n"
            << "The session ends with this run; to play signed in: launcher-cli play --login "
            << name << '\n';
  return 0;
}

int run_self_update(const Config& config, const std::string& url, bool apply) {
  // Without an address there is nothing to check and the command ends with 0. Missing release keys
  // give 1 instead, because then a check was possible to ask for but cannot be carried out.
  if (url.empty()) {
    std::cout << "Update     off: this build has no feed address; give one to check it\n";
    return 0;
  }
  if (config.release_keys.empty()) {
    return failed(
        "launcher-cli: this launcher has no release keys built in, so it cannot check "
        "a new one and never replaces itself");
  }
  auto updater = self_updater(config, url);
  // A reference into the updater, so the updater has to outlive its uses below. It may hold an
  // error instead of a folder, which is printed in the folder's place.
  const auto& running = updater->running();
  std::cout << "Launcher   " << build::kVersion << " ("
            << (running ? running->folder.string() : running.error().detail()) << ")\n"
            << "Feed       " << url << '\n';
  auto offered = updater->check();
  if (!offered) {
    return failed("launcher-cli: the feed is refused or out of reach: " +
                  with_notes(offered.error().display(), offered.error().notes()));
  }
  if (!*offered) {
    // Even with nothing newer on the feed, describe may have something to report about the
    // updater's state; "up to date" fills in only when it has nothing.
    auto lines = updater->describe(std::nullopt);
    if (lines.empty()) lines.push_back(std::string("up to date (") + build::kVersion + ")");
    for (const auto& line : lines) std::cout << "State      " << line << '\n';
    return 0;
  }
  // The first star unwraps the check's result, the second the optional inside it; both were tested
  // above.
  const LauncherFeed& feed = **offered;
  std::cout << "Available  " << feed.version << " (" << feed.size_bytes << " bytes)\n";
  if (auto why = updater->cannot_apply()) {
    std::cout << "Cannot     apply it here: " << *why << '\n';
    // The same obstacle has two statuses: 1 if --apply was given, since the request was not met,
    // and 0 if the user only wanted to know.
    return apply ? kFailed : 0;
  }
  // Up to here nothing has been downloaded or replaced. Without --apply the command stops after
  // saying what it would do.
  if (!apply) {
    std::cout << "Would      download it, check it, and swap it in for " << running->folder.string()
              << "; the current app is kept until " << feed.version
              << " has proven itself (self-update --apply does it)\n";
    return 0;
  }
  if (auto staged = updater->stage(feed, false); !staged) {
    return failed("launcher-cli: " + with_notes(staged.error().display(), staged.error().notes()));
  }
  std::cout << "Staged     " << feed.version << ", downloaded and checked\n";
  // Staging and swapping are separate steps, so a swap that fails does not count as a failed
  // command: the reason is printed and the status is 0.
  auto swapped = updater->swap_staged();
  if (!swapped) {
    std::cout << "Waits      " << swapped.error().detail()
              << "; it swaps in when the launcher next starts\n";
    return 0;
  }
  std::cout << "Updated    " << build::kVersion << " → " << feed.version << " in "
            << running->folder.string() << "; " << build::kVersion << " is kept until "
            << feed.version << " has proven itself\n";
  return 0;
}

// What this launcher is and talks to: a studio's check of a build before it ships.
std::string version_text(const Config& config) {
  std::string text = std::string(build::kProductName) + " launcher " + build::kVersion + "\n" +
                     "Platform   " + config.platform_key + "\n" + "Manifest   " +
                     config.manifest_url + "\n" + "Sign-in    " + config.auth_base_url + "\n" +
                     "Sends      User-Agent: " + config.http.user_agent + "\n";
  if (config.release_keys.empty()) {
    text += "Keys       none built in: no manifest signature is checked\n";
  }
  std::string label = "Keys       ";
  for (const auto& pem : config.release_keys) {
    auto key = parse_release_key(pem);
    // A key that cannot be parsed is shown with its error and the loop goes on, so one bad key
    // does not hide the others. After the first key the label becomes 11 spaces, which lines up
    // the later ones beneath it.
    text += label + (key ? key->id : "unreadable (" + key.error() + ")") + "\n";
    label = std::string(label.size(), ' ');
  }
  if (config.launcher_feed_url.empty()) return text;
  return text + self_update_lines(config, FeedCheck::WhereItCannotApply);
}

int run_open(Launcher& launcher, const std::string& what) {
  // Any word other than "logs" opens the install folder; the parser's list of allowed values keeps
  // other words from getting this far.
  bool logs = what == "logs";
  auto reply = launcher.call(logs ? "open_logs" : "open_install_folder");
  if (!reply.ok) return failed(reply);
  std::cout << (logs ? "Opened the log folder.\n" : "Opened the install folder.\n");
  return 0;
}

}  // namespace

std::optional<int> run_command_line(int argc, char** argv, std::string_view stdio_usage,
                                    Config& config) {
  // Options bound to config write straight into the caller's object, so --platform and --auth-base
  // also take effect when no command follows and the caller goes on with that config.
  CLI::App app(
      "Tavon launcher without its window: install, update and start the game from a "
      "terminal.",
      "launcher-cli");
  app.fallthrough();  // the global options may also follow the command
  app.require_subcommand(0, 1);
  app.footer(std::string(kExamples) + std::string(stdio_usage));
  app.add_option("--platform", config.platform_key,
                 "platform key instead of the build's (mac, win64, other)")
      ->type_name("KEY");
  app.add_option("--auth-base", config.auth_base_url,
                 "authentication server base address instead of the build's")
      ->type_name("URL");
  bool show_version = false;
  app.add_flag("--version", show_version,
               "show the version, the platform key, both addresses and the release keys built in");

  // Starts as the build's address and keeps it if no argument is given. Three commands can share
  // the variable because at most one is parsed, and using a copy leaves config with the build's
  // own address.
  std::string manifest_url = config.manifest_url;
  bool status_json = false;
  auto* status = app.add_subcommand(
      "status", "What is installed, what the launcher would offer, and who is signed in");
  status->add_flag("--json", status_json, "print the state as the commands answer it");
  status->add_option("MANIFEST_URL", manifest_url, "manifest address (default: the build's)");

  auto* check = app.add_subcommand("check", "Fetch the manifest and say what would be offered");
  check->add_option("MANIFEST_URL", manifest_url, "manifest address (default: the build's)");
  auto* install = app.add_subcommand("install", "Fetch the manifest and install its build");
  install->add_option("MANIFEST_URL", manifest_url, "manifest address (default: the build's)");
  bool whole_archive = false;
  install->add_flag("--full", whole_archive,
                    "download the whole archive even where the manifest lists a patch");

  std::string play_user;
  auto* play = app.add_subcommand("play", "Start the installed game, as a guest or signed in");
  // The option's handle is kept because the text alone cannot tell a missing --login from an empty
  // one.
  auto* play_login =
      play->add_option("--login", play_user, "sign in as USER first")->type_name("USER");

  std::string login_user;
  auto* login = app.add_subcommand("login", "Sign in, to check a user name and password");
  login->add_option("USER", login_user, "user name")->required();

  std::string open_what;
  auto* open = app.add_subcommand("open", "Show the install folder or the log folder");
  open->add_option("FOLDER", open_what, "install-folder or logs")
      ->required()
      ->check(CLI::IsMember({"install-folder", "logs"}));

  std::string feed_url = config.launcher_feed_url;
  bool apply_update = false;
  auto* self_update = app.add_subcommand(
      "self-update", "Check the launcher's own feed and say what updating would do");
  self_update->add_option("FEED_URL", feed_url, "feed address (default: the build's)");
  self_update->add_flag("--apply", apply_update,
                        "download, check and swap in the newer launcher now");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    // CallForHelp derives from ParseError, so it has to be caught first, or --help would end as a
    // usage error.
    return app.exit(help);
  } catch (const CLI::ParseError& error) {
    std::cerr << "launcher-cli: " << error.what() << "\nRun 'launcher-cli --help' for usage.\n";
    // Parse errors have exit codes of their own in the library; they are folded into 2 to match
    // the documented statuses.
    return kUsageError;
  }
  // Requests name the platform key this run uses, which --platform may have changed.
  config.http.user_agent = launcher_user_agent(config.platform_key);
  // Handled before the commands, so --version given along with one prints the version and runs
  // nothing else.
  if (show_version) {
    std::cout << version_text(config);
    return 0;
  }
  if (app.get_subcommands().empty()) return std::nullopt;

  // Stands before the launcher is built, since the updater makes its own context and needs no
  // dispatcher or session.
  if (*self_update) return run_self_update(config, feed_url, apply_update);
  // Constructed only now, with the options applied.
  Launcher launcher(config);
  if (*status) return run_status(launcher, status_json, manifest_url);
  if (*check) return run_check(launcher, manifest_url);
  if (*install) return run_install(launcher, manifest_url, whole_archive);
  if (*play) return run_play(launcher, *play_login ? std::optional(play_user) : std::nullopt);
  if (*login) return run_login(launcher, login_user);
  // No test is needed for open: at least one command was parsed and the others have returned. A
  // new command needs its own test above this line, or it would end up here.
  return run_open(launcher, open_what);
}

}  // namespace tavon::cli
