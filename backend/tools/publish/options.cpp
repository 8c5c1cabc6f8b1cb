#include "options.hpp"

#include <algorithm>
#include <charconv>
#include <functional>
#include <map>
#include <variant>

#include "canonical_json.hpp"
#include "install/records.hpp"
#include "update/launcher_feed.hpp"

namespace tavon::release {

const char* const kPublishUsage = R"(usage: tavon-publish [options] BUILD_DIR OUT_DIR
       tavon-publish launcher --version V --base-url URL --sign-key KEY [options] APP OUT_DIR
       tavon-publish verify --release-key PEM [--release-key PEM]... [--accepted N] FILE
       tavon-publish keygen DIR

Packs the game build folder BUILD_DIR into a release under OUT_DIR:
  OUT_DIR/builds/{project}_{version}_mac.zip   the build, as a zip with Unix modes and links
  OUT_DIR/builds/{project}_{version}_mac.zip.json
                                               its version and build id, for later patches
  OUT_DIR/builds/{project}_{from}_to_{version}_mac.patch
                                               a patch from an earlier release, one each
  OUT_DIR/manifest/morvek-dev.json             the release manifest naming them
The archive and patches are written first and the manifest last, each under a temporary
name that is renamed into place, so the manifest never names a file that is not complete.
A mac build replaces the manifest's mac entry; a win64 entry already there is kept.

A patch makes this build out of an earlier one: a player who has that release downloads
the patch instead of the archive. Each is applied to its old build and compared with this
one before anything is written (a patch that does not reproduce the build fails the run);
one no smaller than 90% of the archive is left out. The archive stays the way for everyone
else, and whenever a patch cannot be used.

required:
  --project P          project name (first part of the archive's name)
  --channel C          release channel
  --version V          version text (names the player's install folder)
  --build-id B         build identifier
  --executable E       the game inside the build, e.g. Demo.app
  --server-name N      game server display name
  --server-host H      game server host
  --server-port N      game server port (0-65535)
  --base-url URL       address OUT_DIR is served from; the archive's address is
                       URL/builds/{archive name}
optional:
  --patch-notes-url U, --known-issues-url U, --feedback-url U
  --manifest-name F    the manifest's file name in OUT_DIR/manifest, ending in .json
                       (default morvek-dev.json); one per channel sharing a folder
signing (each key adds one signature, in the order given; the manifest then also carries
expiresAt and sequence):
  --sign-key FILE      a P-256 private key (PEM) readable by its owner only; "-" reads
                       it from standard input
  --sign-key-env NAME  a P-256 private key (PEM) held in the environment variable NAME
  --expires-in T       how long a signed manifest stays valid: a number with d, h, m or s
                       (default 30d); the launcher refuses it afterwards
  --sequence N         the signed manifest's sequence number, above that of the manifest
                       already in OUT_DIR (default: the time in seconds since 1970, or one
                       more than OUT_DIR's manifest when that is higher); the launcher
                       refuses one lower than the highest it has installed
patches:
  --patches K          patch from the newest K earlier releases of the project, channel
                       and platform published into OUT_DIR (default 3; 0: none)
  --no-patches         write no patch
  --previous MANIFEST  also patch from the release this manifest names (a file, or its
                       http(s) address; repeatable): for a runner that starts from an empty
                       OUT_DIR. Its archive is taken from beside the manifest file (its
                       folder, or ../builds/) or downloaded from its address, and checked
                       against the manifest's SHA-256
deliberate exceptions to the refusals below:
  --unsigned           publish without a key over a signed manifest
  --replace-archive    publish the version and build id of OUT_DIR's manifest with other
                       bytes, under a new name with their digest (an archive's name never
                       gets other bytes); players who have it are not offered them
  --help               show this text

It refuses, writing nothing: a build whose program the launcher could not start; an
OUT_DIR that is not empty and holds no release, that lies inside BUILD_DIR or holds it;
a manifest of another project or channel where the manifest goes; a signing key file that
group or others may read, or one protected by a passphrase with no terminal to ask on.

launcher packs the launcher app APP for the launchers' own update, into OUT_DIR:
  OUT_DIR/launcher/{product}_{version}_{platform}.zip
                                               APP itself as the zip's one top folder
                                               (Tavon.app/...), with Unix modes and links
  OUT_DIR/launcher/feed.json                   the signed feed naming it
APP is a .app bundle, signed and notarised first, or a folder holding the launcher's
programs, among them an executable launcher-cli. The archive is written before the feed,
and a name published once never gets other bytes, as for a game release. For example:
  tavon-publish launcher --version 0.2.0 --base-url https://releases.example \
    --sign-key-env TAVON_RELEASE_KEY build/Tavon.app release
launcher options:
  --version V          the launcher's version, MAJOR.MINOR.PATCH[-PRE][+BUILD]; above the
                       version of the feed already in OUT_DIR
  --base-url URL       address OUT_DIR is served from; the archive's address is
                       URL/launcher/{archive name}
  --sign-key FILE, --sign-key-env NAME
                       as above; at least one: a launcher takes no unsigned feed
  --expires-in T       as above (default 30d)
  --sequence N         as above, above the sequence of the feed already in OUT_DIR
  --platform KEY       the platform key of the launchers it serves, as built in with
                       -DTAVON_PLATFORM_KEY (default mac for a .app, other for a folder)
  --minimum-system-version X
                       the oldest system the app runs on, such as 12.0 (default: the
                       bundle's LSMinimumSystemVersion; 0, any system, for a folder)
It refuses, writing nothing: an APP that is not such a folder, or a bundle of another
version (its CFBundleShortVersionString); a version that is not a version, or not above
the feed's; where the feed goes, the feed of another product or platform.

verify tells whether a launcher holding these public keys, having accepted sequence N
before (default 0), accepts the manifest or launcher feed in FILE now: the verdict with
the launcher's own refusal text, each key's verdict on its own, the key ids that signed,
the sequence and expiresAt; and each file it names that is in FILE's release folder (a
manifest's patches, a feed's archive), against its SHA-256 and size. Run it on a release
before uploading it.

keygen writes a new signing key pair: DIR/release.key (private, keep it secret) and
DIR/release.pub (build it into the launcher with -DTAVON_RELEASE_KEYS=DIR/release.pub).

exit status: 0 published (verify: accepted); 1 failed while writing (verify: refused);
2 bad arguments, or a build, release folder or key refused (verify: cannot check)
)";

namespace {

// An option takes one value, a value each time it is given, or none.
enum class Arity { Once, Repeatable, Flag };

template <typename Options>
struct OptionRule {
  Arity arity;
  std::function<std::optional<std::string>(Options&, std::string)> set;
};

template <typename Options>
using OptionTable = std::map<std::string, OptionRule<Options>, std::less<>>;

// Fills `options` from `args` by `table`; gives the positional arguments and how often
// each option was given.
template <typename Options>
std::expected<std::vector<std::string>, std::string> parse_arguments(
    const std::vector<std::string>& args, const OptionTable<Options>& table, Options& options,
    std::map<std::string, int, std::less<>>& given) {
  std::vector<std::string> positional;
  bool options_done = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    if (options_done || !arg.starts_with("--")) {
      positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    std::optional<std::string> inline_value;
    if (auto equals = arg.find('='); equals != std::string::npos) {
      inline_value = arg.substr(equals + 1);
      arg.resize(equals);
    }
    auto rule = table.find(arg);
    if (rule == table.end()) return std::unexpected("unknown option " + arg);
    std::string value;
    if (rule->second.arity == Arity::Flag) {
      if (inline_value) return std::unexpected(arg + " takes no value");
    } else if (inline_value) {
      value = std::move(*inline_value);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      return std::unexpected(arg + " needs a value");
    }
    if (given[arg]++ > 0 && rule->second.arity != Arity::Repeatable) {
      return std::unexpected(arg + " given twice");
    }
    if (auto problem = rule->second.set(options, std::move(value))) {
      return std::unexpected(*problem);
    }
  }
  return positional;
}

// The setters below serve each command whose options have a member of that name.
template <typename Options>
using Setter = std::function<std::optional<std::string>(Options&, std::string)>;

template <typename Options>
Setter<Options> text(std::string Options::*member) {
  return [member](Options& options, std::string value) -> std::optional<std::string> {
    options.*member = std::move(value);
    return std::nullopt;
  };
}

template <typename Options>
Setter<Options> optional_text(std::optional<std::string> Options::*member) {
  return [member](Options& options, std::string value) -> std::optional<std::string> {
    options.*member = std::move(value);
    return std::nullopt;
  };
}

template <typename Options>
Setter<Options> flag(bool Options::*member) {
  return [member](Options& options, std::string) -> std::optional<std::string> {
    options.*member = true;
    return std::nullopt;
  };
}

std::optional<std::string> set_port(PublishOptions& options, std::string value) {
  unsigned port = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), port);
  if (error != std::errc() || end != value.data() + value.size() || port > 65535 || value.empty()) {
    return "--server-port must be a number from 0 to 65535, not \"" + value + "\"";
  }
  options.server_port = static_cast<std::uint16_t>(port);
  return std::nullopt;
}

template <typename Options>
std::optional<std::string> set_base_url(Options& options, std::string value) {
  if (!value.starts_with("http://") && !value.starts_with("https://")) {
    return "--base-url must start with http:// or https://";
  }
  while (value.ends_with('/')) value.pop_back();
  options.base_url = std::move(value);
  return std::nullopt;
}

template <typename Options>
std::optional<std::string> add_key(Options& options, KeySource source, const std::string& option) {
  if (std::ranges::find(options.sign_keys, source) != options.sign_keys.end()) {
    return source.kind == KeySource::Kind::StandardInput
               ? "--sign-key - given twice: standard input holds one key"
               : option + " " + source.value + " given twice";
  }
  options.sign_keys.push_back(std::move(source));
  return std::nullopt;
}

template <typename Options>
std::optional<std::string> set_sign_key(Options& options, std::string value) {
  if (value.empty()) return "--sign-key is empty";
  if (value == "-") return add_key(options, {KeySource::Kind::StandardInput, ""}, "--sign-key");
  return add_key(options, {KeySource::Kind::File, std::move(value)}, "--sign-key");
}

template <typename Options>
std::optional<std::string> set_sign_key_env(Options& options, std::string value) {
  if (value.empty() || value.find('=') != std::string::npos) {
    return "--sign-key-env needs the name of an environment variable, not \"" + value + "\"";
  }
  return add_key(options, {KeySource::Kind::Environment, std::move(value)}, "--sign-key-env");
}

template <typename Options>
std::optional<std::string> set_expires_in(Options& options, std::string value) {
  std::uint64_t count = 0;
  const char* first = value.data();
  const char* last = first + value.size();
  auto [end, error] = std::from_chars(first, last, count);
  std::uint64_t unit = 0;
  if (error == std::errc() && end + 1 == last) {
    switch (*end) {
      case 'd':
        unit = 86400;
        break;
      case 'h':
        unit = 3600;
        break;
      case 'm':
        unit = 60;
        break;
      case 's':
        unit = 1;
        break;
    }
  }
  // Ten years is far beyond any sensible validity, and far inside the clock's range.
  if (unit == 0 || count == 0 || count > 10 * 366 * 86400 / unit) {
    return "--expires-in must be a positive number with d, h, m or s (such as 30d), not \"" +
           value + "\"";
  }
  options.expires_in = std::chrono::seconds(count * unit);
  return std::nullopt;
}

std::optional<std::uint64_t> parse_whole_number(const std::string& value) {
  std::uint64_t number = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (value.empty() || error != std::errc() || end != value.data() + value.size() ||
      number > kMaxExactJsonInteger) {
    return std::nullopt;
  }
  return number;
}

template <typename Options>
std::optional<std::string> set_sequence(Options& options, std::string value) {
  options.sequence = parse_whole_number(value);
  if (!options.sequence) {
    return "--sequence must be a whole number from 0 to 2^53, not \"" + value + "\"";
  }
  return std::nullopt;
}

// The name is joined to OUT_DIR/manifest; a hidden name would not be served (and looks
// like a publish's temporary file), and hosting configurations serve .json as JSON.
std::optional<std::string> set_manifest_name(PublishOptions& options, std::string value) {
  if (auto problem = plain_name_problem(value)) return "--manifest-name " + *problem;
  if (value.starts_with('.')) return "--manifest-name must not start with \".\"";
  if (!value.ends_with(".json") || value == ".json") {
    return "--manifest-name must end in .json, not \"" + value + "\"";
  }
  options.manifest_name = std::move(value);
  return std::nullopt;
}

std::optional<std::string> set_patch_count(PublishOptions& options, std::string value) {
  std::size_t count = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), count);
  if (error != std::errc() || end != value.data() + value.size() || count > 100) {
    return "--patches takes a whole number from 0 to 100, not \"" + value + "\"";
  }
  options.patches = count;
  return std::nullopt;
}

const OptionTable<PublishOptions>& publish_options() {
  static const OptionTable<PublishOptions> table{
      {"--project", {Arity::Once, text(&PublishOptions::project)}},
      {"--channel", {Arity::Once, text(&PublishOptions::channel)}},
      {"--version", {Arity::Once, text(&PublishOptions::version)}},
      {"--build-id", {Arity::Once, text(&PublishOptions::build_id)}},
      {"--executable", {Arity::Once, text(&PublishOptions::executable)}},
      {"--server-name", {Arity::Once, text(&PublishOptions::server_name)}},
      {"--server-host", {Arity::Once, text(&PublishOptions::server_host)}},
      {"--server-port", {Arity::Once, set_port}},
      {"--base-url", {Arity::Once, set_base_url<PublishOptions>}},
      {"--patch-notes-url", {Arity::Once, optional_text(&PublishOptions::patch_notes_url)}},
      {"--known-issues-url", {Arity::Once, optional_text(&PublishOptions::known_issues_url)}},
      {"--feedback-url", {Arity::Once, optional_text(&PublishOptions::feedback_url)}},
      {"--manifest-name", {Arity::Once, set_manifest_name}},
      {"--sign-key", {Arity::Repeatable, set_sign_key<PublishOptions>}},
      {"--sign-key-env", {Arity::Repeatable, set_sign_key_env<PublishOptions>}},
      {"--expires-in", {Arity::Once, set_expires_in<PublishOptions>}},
      {"--sequence", {Arity::Once, set_sequence<PublishOptions>}},
      {"--unsigned", {Arity::Flag, flag(&PublishOptions::allow_unsigned)}},
      {"--replace-archive", {Arity::Flag, flag(&PublishOptions::replace_archive)}},
      {"--patches", {Arity::Once, set_patch_count}},
      {"--no-patches",
       {Arity::Flag,
        [](PublishOptions& options, std::string) -> std::optional<std::string> {
          options.patches = 0;
          return std::nullopt;
        }}},
      {"--previous",
       {Arity::Repeatable,
        [](PublishOptions& options, std::string value) -> std::optional<std::string> {
          if (value.empty()) return "--previous is empty";
          options.previous.push_back(std::move(value));
          return std::nullopt;
        }}},
  };
  return table;
}

constexpr const char* kRequired[] = {"--project",     "--channel",     "--version",
                                     "--build-id",    "--executable",  "--server-name",
                                     "--server-host", "--server-port", "--base-url"};

// The executable is joined to the player's install folder; it must stay inside it.
std::optional<std::string> executable_problem(const std::string& executable) {
  if (executable.empty()) return "--executable is empty";
  if (executable.front() == '/') return "--executable must be relative to the build folder";
  for (const auto& part : std::filesystem::path(executable)) {
    if (part == "..") return "--executable must not contain \"..\"";
  }
  return std::nullopt;
}

bool asks_for_help(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    if (arg == "--") return false;
    if (arg == "--help") return true;
  }
  return false;
}

}  // namespace

std::expected<std::variant<PublishOptions, HelpRequested>, std::string> parse_publish_options(
    const std::vector<std::string>& args) {
  if (asks_for_help(args)) return HelpRequested{};
  PublishOptions options;
  std::map<std::string, int, std::less<>> given;
  auto positional = parse_arguments(args, publish_options(), options, given);
  if (!positional) return std::unexpected(positional.error());
  for (const char* name : kRequired) {
    if (!given[name]) return std::unexpected(std::string("missing ") + name);
  }
  if (positional->size() != 2) return std::unexpected("expected BUILD_DIR and OUT_DIR");
  for (const char* name : {"--expires-in", "--sequence"}) {
    if (given[name] && options.sign_keys.empty()) {
      return std::unexpected(std::string(name) + " goes with --sign-key");
    }
  }
  if (given["--no-patches"] && (given["--patches"] || given["--previous"])) {
    return std::unexpected("--no-patches goes without --patches and --previous");
  }
  if (options.allow_unsigned && !options.sign_keys.empty()) {
    return std::unexpected("--unsigned goes without --sign-key");
  }
  options.build_dir = (*positional)[0];
  options.out_dir = (*positional)[1];

  // The launcher turns these two texts into a file name and a folder name, and refuses
  // any that cannot be one; a release carrying such a name could never be installed.
  if (auto problem = plain_name_problem(options.project)) {
    return std::unexpected("--project " + *problem + "; it must be usable as a file name");
  }
  if (auto problem = plain_name_problem(options.version)) {
    return std::unexpected("--version " + *problem + "; it must be usable as a folder name");
  }
  if (auto problem = executable_problem(options.executable)) return std::unexpected(*problem);
  return options;
}

namespace {

// The key is part of the archive's name and the launcher's own build setting.
std::optional<std::string> set_platform(LauncherOptions& options, std::string value) {
  bool plain = !value.empty() && std::ranges::all_of(value, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
  if (!plain) {
    return "--platform must be a platform key such as mac or other (lower-case letters, "
           "digits and -), not \"" +
           value + "\"";
  }
  options.platform = std::move(value);
  return std::nullopt;
}

std::optional<std::string> set_minimum_system_version(LauncherOptions& options, std::string value) {
  // Against itself, so that every part is read (against "0" the order is known early).
  if (!compare_system_versions(value, value)) {
    return "--minimum-system-version must be numbers joined by dots (such as 12.0), not \"" +
           value + "\"";
  }
  options.minimum_system_version = std::move(value);
  return std::nullopt;
}

const OptionTable<LauncherOptions>& launcher_options() {
  static const OptionTable<LauncherOptions> table{
      {"--version", {Arity::Once, text(&LauncherOptions::version)}},
      {"--base-url", {Arity::Once, set_base_url<LauncherOptions>}},
      {"--platform", {Arity::Once, set_platform}},
      {"--minimum-system-version", {Arity::Once, set_minimum_system_version}},
      {"--sign-key", {Arity::Repeatable, set_sign_key<LauncherOptions>}},
      {"--sign-key-env", {Arity::Repeatable, set_sign_key_env<LauncherOptions>}},
      {"--expires-in", {Arity::Once, set_expires_in<LauncherOptions>}},
      {"--sequence", {Arity::Once, set_sequence<LauncherOptions>}},
  };
  return table;
}

}  // namespace

std::expected<std::variant<LauncherOptions, HelpRequested>, std::string> parse_launcher_options(
    const std::vector<std::string>& args) {
  if (asks_for_help(args)) return HelpRequested{};
  LauncherOptions options;
  std::map<std::string, int, std::less<>> given;
  auto positional = parse_arguments(args, launcher_options(), options, given);
  if (!positional) return std::unexpected(positional.error());
  for (const char* name : {"--version", "--base-url"}) {
    if (!given[name]) return std::unexpected(std::string("missing ") + name);
  }
  if (options.sign_keys.empty()) {
    return std::unexpected(
        "missing --sign-key (or --sign-key-env): a launcher takes no unsigned feed");
  }
  if (positional->size() != 2) return std::unexpected("expected APP and OUT_DIR");
  // The launcher orders versions by this rule, and refuses a feed whose version breaks it.
  if (!compare_versions(options.version, options.version)) {
    auto form = std::string("MAJOR.MINOR.PATCH[-PRE][+BUILD] (such as 0.2.0)");
    return std::unexpected("--version must be a version " + form + ", not \"" + options.version +
                           "\"");
  }
  options.app = (*positional)[0];
  options.out_dir = (*positional)[1];
  return options;
}

std::expected<std::variant<VerifyOptions, HelpRequested>, std::string> parse_verify_options(
    const std::vector<std::string>& args) {
  if (asks_for_help(args)) return HelpRequested{};
  const OptionTable<VerifyOptions> table{
      {"--release-key",
       {Arity::Repeatable,
        [](VerifyOptions& options, std::string value) -> std::optional<std::string> {
          if (value.empty()) return "--release-key is empty";
          options.release_keys.emplace_back(std::move(value));
          return std::nullopt;
        }}},
      {"--accepted",
       {Arity::Once,
        [](VerifyOptions& options, std::string value) -> std::optional<std::string> {
          auto number = parse_whole_number(value);
          if (!number)
            return "--accepted must be a whole number from 0 to 2^53, not \"" + value + "\"";
          options.accepted = *number;
          return std::nullopt;
        }}},
  };
  VerifyOptions options;
  std::map<std::string, int, std::less<>> given;
  auto positional = parse_arguments(args, table, options, given);
  if (!positional) return std::unexpected(positional.error());
  if (options.release_keys.empty()) {
    return std::unexpected("--release-key is missing: give the public keys the launcher holds");
  }
  if (positional->size() != 1) {
    return std::unexpected("expected one FILE, a manifest or a launcher feed");
  }
  options.document = (*positional)[0];
  return options;
}

}  // namespace tavon::release
