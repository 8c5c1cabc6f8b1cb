/*
 * Maps command names to the work behind them. Dispatcher::dispatch looks the name up in kCommands,
 * and the entry's prepare function decodes the arguments into a self-contained piece of work or a
 * rejection text. The work then runs on the calling thread or in a spawned task, as the entry
 * says, and to_reply turns its result into the Reply. Work holds the app context and session
 * through shared_ptr, so it may outlast the Dispatcher.
 */
#include "commands.hpp"

#include <algorithm>
#include <array>

#include "account/auth.hpp"
#include "game/launch.hpp"
#include "game/openers.hpp"
#include "install/job.hpp"
#include "install/signature.hpp"
#include "install/state_file.hpp"
#include "time.hpp"

namespace tavon {
namespace {

// UiThread work runs inside dispatch and holds up its caller, so it suits only commands that
// answer at once.
enum class RunsOn { UiThread, Task };

using Work = UniqueFunction<Result<Json>()>;

struct Services {
  std::shared_ptr<AppContext> app;
  std::shared_ptr<SessionSlot> session;
};

// Decodes the page's arguments and returns the work to run, or the rejection text.
using Prepare = std::expected<Work, std::string> (*)(const Services&, const Json& args);

struct CommandEntry {
  std::string_view name;
  RunsOn runs_on;
  Prepare prepare;
};

// Finds one required field and decodes it; the value type follows from the decoder's own result.
// Without a username, auth_login is rejected with "invalid args `username` for command
// `auth_login`: missing field `username`".
template <class Decoder>
auto argument(const Json& args, std::string_view command, std::string_view key, Decoder decode)
    -> std::expected<typename decltype(decode(args))::value_type, std::string> {
  auto reject = [&](const std::string& reason) {
    return std::unexpected("invalid args `" + std::string(key) + "` for command `" +
                           std::string(command) + "`: " + reason);
  };
  auto member = args.find(key);
  if (member == args.end()) return reject("missing field `" + std::string(key) + "`");
  // This check has to come before decoding, since a decoder such as as_sent takes any value and
  // would pass the marker on as data.
  if (detail::is_duplicate_marker(*member))
    return reject("duplicate field `" + std::string(key) + "`");
  auto decoded = decode(*member);
  if (!decoded) return reject(decoded.error());
  return std::move(*decoded);
}

// A command with no result still has to answer, so success becomes JSON null.
Result<Json> nothing(Result<void> outcome) {
  if (!outcome) return fail(std::move(outcome).error());
  return Json(nullptr);
}

Result<Json> state_reply(Result<InstallState> state) {
  if (!state) return fail(std::move(state).error());
  return encode_install_state(*state);
}

// Any JSON value, taken as it is: the manifest as the page fetched it.
std::expected<Json, std::string> as_sent(const Json& value) {
  return value;
}

// The install gate's answer as data: a refusal is the verdict on the manifest, not a
// failure of the question. The refusal is the text an install of it would fail with.
Json verdict_reply(const Result<std::optional<SignedRelease>>& verdict) {
  // All four keys are present in each reply. An accepted manifest for which no signed release is
  // returned keeps null in the last three; a signed one fills in the sequence and expiry.
  Json reply{{"accepted", verdict.has_value()},
             {"refusal", nullptr},
             {"sequence", nullptr},
             {"expiresAt", nullptr}};
  if (!verdict) {
    reply["refusal"] = verdict.error().display();
  } else if (*verdict) {
    reply["sequence"] = (*verdict)->sequence;
    reply["expiresAt"] = format_rfc3339((*verdict)->expires_at);
  }
  return reply;
}

// The lambdas capture nothing, so they convert to plain function pointers and the table can be
// constexpr; the services therefore come in as a parameter. That parameter is a temporary in
// dispatch, so the returned work must capture what it needs by value, never by reference.
constexpr auto kCommands = std::to_array<CommandEntry>({
    {"current_platform_cmd", RunsOn::UiThread,
     [](const Services& s, const Json&) -> std::expected<Work, std::string> {
       return [app = s.app]() -> Result<Json> { return Json(app->config.platform_key); };
     }},
    {"auth_status", RunsOn::UiThread,
     [](const Services& s, const Json&) -> std::expected<Work, std::string> {
       return [session = s.session]() -> Result<Json> {
         auto name = session->username();
         return name ? Json(*name) : Json(nullptr);
       };
     }},
    {"auth_login", RunsOn::Task,
     [](const Services& s, const Json& args) -> std::expected<Work, std::string> {
       // Decoding happens here and not in the work, so a bad argument is rejected before a task is
       // started.
       auto username = TRY(argument(args, "auth_login", "username", decode_string));
       auto password = TRY(argument(args, "auth_login", "password", decode_string));
       return
           [s, username = std::move(username), password = std::move(password)]() -> Result<Json> {
             return Json(TRY(auth_login(*s.app, *s.session, username, password)));
           };
     }},
    {"read_install_state", RunsOn::Task,
     [](const Services& s, const Json&) -> std::expected<Work, std::string> {
       return [app = s.app]() -> Result<Json> {
         auto state = TRY(read_install_state(*app));
         return state ? encode_install_state(*state) : Json(nullptr);
       };
     }},
    {"write_install_state", RunsOn::Task,
     [](const Services& s, const Json& args) -> std::expected<Work, std::string> {
       auto state = TRY(argument(args, "write_install_state", "state", decode_install_state));
       return [app = s.app, state = std::move(state)]() -> Result<Json> {
         return nothing(write_install_state(*app, state));
       };
     }},
    {"download_and_install", RunsOn::Task,
     [](const Services& s, const Json& args) -> std::expected<Work, std::string> {
       auto manifest = TRY(argument(args, "download_and_install", "manifest", decode_manifest));
       auto url = TRY(argument(args, "download_and_install", "manifestUrl", decode_string));
       // Optional: true takes the whole archive even where a patch is listed.
       bool whole = args.contains("wholeArchive") &&
                    TRY(argument(args, "download_and_install", "wholeArchive", decode_bool));
       // A launcher with release keys checks the signature over the object as sent.
       std::optional<Json> source;
       // The lookup of "manifest" above has already returned on a missing field, so at() finds it
       // here. The object is copied because the work can run after the caller's args are gone.
       if (!s.app->config.release_keys.empty()) source = args.at("manifest");
       return [app = s.app, manifest = std::move(manifest), url = std::move(url),
               source = std::move(source), whole]() -> Result<Json> {
         return state_reply(download_and_install(
             *app, manifest, url, source ? &*source : nullptr,
             whole ? Download::WholeArchive : Download::PatchIfListed));
       };
     }},
    // Read-only: the install's own check of the manifest, without the install lock, a
    // write or the network, so the page can say before any click what an install would
    // refuse.
    {"verify_manifest", RunsOn::Task,
     [](const Services& s, const Json& args) -> std::expected<Work, std::string> {
       auto manifest = TRY(argument(args, "verify_manifest", "manifest", as_sent));
       return [app = s.app, manifest = std::move(manifest)]() -> Result<Json> {
         return verdict_reply(verify_release(*app, &manifest));
       };
     }},
    {"launch_game", RunsOn::Task,
     [](const Services& s, const Json&) -> std::expected<Work, std::string> {
       return [s]() -> Result<Json> { return nothing(launch_game(*s.app, *s.session)); };
     }},
    {"open_install_folder", RunsOn::Task,
     [](const Services& s, const Json&) -> std::expected<Work, std::string> {
       return [app = s.app]() -> Result<Json> { return nothing(open_install_folder(*app)); };
     }},
    {"open_logs", RunsOn::Task,
     [](const Services& s, const Json&) -> std::expected<Work, std::string> {
       return [app = s.app]() -> Result<Json> { return nothing(open_logs(*app)); };
     }},
});
// An entry written without its prepare function would still compile, with a null pointer that
// dispatch would call; this stops the build instead.
static_assert(std::ranges::all_of(kCommands, [](const CommandEntry& command) {
  return !command.name.empty() && command.prepare != nullptr;
}));

// The notes travel beside the error text and are not part of it, so a transport can leave them
// out.
Reply to_reply(Result<Json> outcome) {
  if (!outcome) {
    auto reply = Reply::failure(outcome.error().display());
    reply.notes = outcome.error().notes();
    return reply;
  }
  return Reply::success(std::move(*outcome));
}

}  // namespace

Dispatcher::Dispatcher(std::shared_ptr<AppContext> app, std::shared_ptr<SessionSlot> session,
                       std::shared_ptr<TaskRunner> tasks)
    : app_(std::move(app)), session_(std::move(session)), tasks_(std::move(tasks)) {}

bool Dispatcher::dispatch(std::string_view name, const Json& args, ReplyFn reply) {
  const CommandEntry* command = nullptr;
  for (const auto& candidate : kCommands) {
    if (candidate.name == name) command = &candidate;
  }
  if (!command) return false;

  static const Json kNoArguments = Json::object();
  // Arguments that are not an object, null for example, count as an empty object: auth_status
  // still works, while auth_login reports its missing field.
  auto work = command->prepare(Services{app_, session_}, args.is_object() ? args : kNoArguments);
  // A rejection is answered on the calling thread before dispatch returns, even for a Task
  // command. The name was known, so the result is still true.
  if (!work) {
    reply(Reply::failure(std::move(work).error()));
    return true;
  }
  if (command->runs_on == RunsOn::UiThread) {
    reply(to_reply((*work)()));
    return true;
  }
  // The reply is kept here too: a task the system cannot start must still be answered.
  auto started =
      tasks_->spawn([work = std::move(*work), reply]() mutable { reply(to_reply(work())); });
  if (!started) reply(Reply::failure(started.error().display()));
  return true;
}

std::string unknown_command_text(std::string_view name) {
  return "command " + std::string(name) + " not found";
}

}  // namespace tavon
