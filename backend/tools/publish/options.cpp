/*
 * Turns the arguments of the publish, launcher and verify commands into filled option structs, a
 * request for help, or one line of text saying what is wrong. Each command has a table from option
 * name to arity and setter; parse_arguments walks the arguments once, calls the setters and counts
 * each option. A setter judges its own value, while rules across options, such as required ones or
 * pairs that exclude each other, are checked afterwards from the counts and the filled struct. The
 * first problem ends the parse. Signing keys are only noted by source here, not read.
 */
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

namespace {

// An option takes one value, a value each time it is given, or none.
enum class Arity { Once, Repeatable, Flag };

// The setter stores the value and returns nothing, or returns the full text of the problem. For a
// flag it is called with an empty string.
template <typename Options>
struct OptionRule {
  Arity arity;
  std::function<std::optional<std::string>(Options&, std::string)> set;
};

// Keys include the leading dashes, because parse_arguments looks an option up as typed, up to its
// equals sign.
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
    // Only two dashes mark an option. Something like -h is positional and is caught later by the
    // count of positional arguments.
    if (options_done || !arg.starts_with("--")) {
      positional.push_back(arg);
      continue;
    }
    // The first bare -- is dropped and makes all that follows positional, so a folder whose name
    // starts with two dashes can still be given. A second one is kept as a positional argument.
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
    // An equals sign after a flag is refused even with nothing behind it, so --unsigned=false
    // cannot pass for --unsigned.
    if (rule->second.arity == Arity::Flag) {
      if (inline_value) return std::unexpected(arg + " takes no value");
    } else if (inline_value) {
      value = std::move(*inline_value);
    } else if (i + 1 < args.size()) {
      // Moves past the value so the loop does not read it again. The next argument is taken
      // whatever it looks like, which is what lets --sign-key be followed by a single dash.
      value = args[++i];
    } else {
      return std::unexpected(arg + " needs a value");
    }
    // The count rises on each use, repeatable or not, and callers rely on it to tell whether an
    // option was given. The old count is compared: 0 on the first use passes, 1 on the second is
    // refused.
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

// Takes a pointer to the member, so one function serves each text option of each struct. It
// accepts any text, even empty; names and the executable are checked after parsing.
template <typename Options>
Setter<Options> text(std::string Options::*member) {
  return [member](Options& options, std::string value) -> std::optional<std::string> {
    options.*member = std::move(value);
    return std::nullopt;
  };
}

// Leaving the option out keeps the struct's default, while giving it with an empty value stores an
// empty string.
template <typename Options>
Setter<Options> optional_text(std::optional<std::string> Options::*member) {
  return [member](Options& options, std::string value) -> std::optional<std::string> {
    options.*member = std::move(value);
    return std::nullopt;
  };
}

// The table entry for a flag passes no value, so being called at all is what sets the member.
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
  // Parsing must consume the whole text: for 80x it stops at the x and the end check refuses it.
  // 65535 passes, 65536 does not, and the range check is what makes the narrowing below exact.
  if (error != std::errc() || end != value.data() + value.size() || port > 65535 || value.empty()) {
    return "--server-port must be a number from 0 to 65535, not \"" + value + "\"";
  }
  options.server_port = static_cast<std::uint16_t>(port);
  return std::nullopt;
}

template <typename Options>
std::optional<std::string> set_base_url(Options& options, std::string value) {
  // The comparison is case-sensitive, so the scheme has to be in lower case.
  if (!value.starts_with("http://") && !value.starts_with("https://")) {
    return "--base-url must start with http:// or https://";
  }
  while (value.ends_with('/')) value.pop_back();
  options.base_url = std::move(value);
  return std::nullopt;
}

template <typename Options>
std::optional<std::string> add_key(Options& options, KeySource source, const std::string& option) {
  // Every standard input source is built with the same empty value, so a second dash is found here
  // as a duplicate. New sources are appended, so keys keep the order of the command line.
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
  // A single dash means standard input; a file of that name can be given as ./- instead.
  if (value == "-") return add_key(options, {KeySource::Kind::StandardInput, ""}, "--sign-key");
  return add_key(options, {KeySource::Kind::File, std::move(value)}, "--sign-key");
}

template <typename Options>
std::optional<std::string> set_sign_key_env(Options& options, std::string value) {
  // An environment variable's name cannot contain an equals sign, so one here usually means
  // NAME=value was typed. Whether the variable is set is not looked at yet.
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
  // Exactly one character must follow the digits: 30d passes, while 30 has none and 30min has
  // three. A unit still at 0 after this marks any malformed value, an unknown letter included.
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
  // For 30d this is 30 * 86400 = 2592000 seconds.
  options.expires_in = std::chrono::seconds(count * unit);
  return std::nullopt;
}

// Accepts digits only: a sign, a space, an empty text or trailing characters give nothing, as does
// a number too large for 64 bits. The upper bound keeps the number exact when it travels through
// JSON. Both --sequence and --accepted use it.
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
  // The empty result doubles as the error signal. The member is overwritten even then, which does
  // no harm because a failed parse discards the options.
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
  // The ending is compared in lower case only, so release.json passes and release.JSON does not.
  if (!value.ends_with(".json") || value == ".json") {
    return "--manifest-name must end in .json, not \"" + value + "\"";
  }
  options.manifest_name = std::move(value);
  return std::nullopt;
}

std::optional<std::string> set_patch_count(PublishOptions& options, std::string value) {
  std::size_t count = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), count);
  // 0 is allowed and asks for no patches from the folder's own releases. An empty value is refused
  // because from_chars finds no digit in it.
  if (error != std::errc() || end != value.data() + value.size() || count > 100) {
    return "--patches takes a whole number from 0 to 100, not \"" + value + "\"";
  }
  options.patches = count;
  return std::nullopt;
}

const OptionTable<PublishOptions>& publish_options() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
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
          // Only sets the count. A clash with --patches is found later from the counts, as
          // otherwise whichever option came last would silently win.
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

// Looked up by name in the counts, so each entry must match its key in the table exactly. When
// several are missing, the first in this order is the one reported.
constexpr const char* kRequired[] = {"--project",     "--channel",     "--version",
                                     "--build-id",    "--executable",  "--server-name",
                                     "--server-host", "--server-port", "--base-url"};

// The executable is joined to the player's install folder; it must stay inside it.
std::optional<std::string> executable_problem(const std::string& executable) {
  if (executable.empty()) return "--executable is empty";
  if (executable.front() == '/') return "--executable must be relative to the build folder";
  // Compares whole path parts, not text: Game.app/../x is refused, while a folder called a..b is
  // fine.
  for (const auto& part : std::filesystem::path(executable)) {
    if (part == "..") return "--executable must not contain \"..\"";
  }
  return std::nullopt;
}

// Runs before the real parse, so help is given even when other arguments are wrong or missing. It
// looks at every argument up to a bare --, so --help in the place of an option's value counts too.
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
    // Tests that the option was given, not that its value is useful; an empty value passes here
    // and is left to the later checks.
    if (!given[name]) return std::unexpected(std::string("missing ") + name);
  }
  if (positional->size() != 2) return std::unexpected("expected BUILD_DIR and OUT_DIR");
  // The key list is filled by --sign-key and --sign-key-env alike, so either one satisfies this
  // rule.
  for (const char* name : {"--expires-in", "--sequence"}) {
    if (given[name] && options.sign_keys.empty()) {
      return std::unexpected(std::string(name) + " goes with --sign-key");
    }
  }
  // --previous is excluded as well because publish makes patches for those releases even when the
  // patch count is 0.
  if (given["--no-patches"] && (given["--patches"] || given["--previous"])) {
    return std::unexpected("--no-patches goes without --patches and --previous");
  }
  // Giving neither is accepted here; publish then weighs the missing keys against the release
  // already in the folder.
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
  // The empty text needs its own test, because all_of is true for an empty range. Mac and mac_os
  // are both refused, for the capital and for the underscore.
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

// Shares its setters with the publish table. The options for patches and unsigned releases are
// absent, so giving them here fails as an unknown option.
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

// Follows the same order as parse_publish_options: help, syntax, required options, signing keys,
// positional count and last the version, so the simplest mistake is named first.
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
  // Built on each call, unlike the other two tables; the parser runs once per program run.
  const OptionTable<VerifyOptions> table{
      {"--release-key",
       {Arity::Repeatable,
        [](VerifyOptions& options, std::string value) -> std::optional<std::string> {
          if (value.empty()) return "--release-key is empty";
          // Each use adds a key, so several public keys can be given and their order is kept.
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
  // At least one key is required, since there would be nothing to check the document's signatures
  // against.
  if (options.release_keys.empty()) {
    return std::unexpected("--release-key is missing: give the public keys the launcher holds");
  }
  if (positional->size() != 1) {
    return std::unexpected("expected one FILE, a manifest or a launcher feed");
  }
  // Only the path is stored; the document is not opened while parsing.
  options.document = (*positional)[0];
  return options;
}

}  // namespace tavon::release
