#include "options.hpp"

#include <charconv>
#include <functional>
#include <map>
#include <variant>

#include "canonical_json.hpp"
#include "install/records.hpp"

namespace tavon::release {

const char* const kPublishUsage = R"(usage: tavon-publish [options] BUILD_DIR OUT_DIR
       tavon-publish keygen DIR

keygen writes a new signing key pair: DIR/release.key (private, keep it secret) and
DIR/release.pub (build it into the launcher with -DTAVON_RELEASE_KEYS=DIR/release.pub).

Packs the game build folder BUILD_DIR into a release under OUT_DIR:
  OUT_DIR/builds/{project}_{version}_mac.zip   the build, as a zip with Unix modes and links
  OUT_DIR/manifest/morvek-dev.json             the release manifest naming it
The archive is written first and the manifest last, each under a temporary name that is
renamed into place, so the manifest never names an archive that is not complete. A mac
build replaces the manifest's mac entry; a win64 entry already there is kept.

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
  --sign-key FILE      sign the manifest with this P-256 private key (PEM); it then also
                       carries expiresAt and sequence
  --expires-in T       how long a signed manifest stays valid: a number with d, h, m or s
                       (default 30d); the launcher refuses it afterwards
  --sequence N         the signed manifest's sequence number (default: one more than that
                       of the manifest already in OUT_DIR, or 1); the launcher refuses one
                       lower than the highest it has installed
  --help               show this text

exit status: 0 published, 1 failed while writing, 2 bad arguments or build folder
)";

namespace {

using Setter = std::function<std::optional<std::string>(PublishOptions&, std::string)>;

Setter text(std::string PublishOptions::*member) {
  return [member](PublishOptions& options, std::string value) -> std::optional<std::string> {
    options.*member = std::move(value);
    return std::nullopt;
  };
}

Setter optional_text(std::optional<std::string> PublishOptions::*member) {
  return [member](PublishOptions& options, std::string value) -> std::optional<std::string> {
    options.*member = std::move(value);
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

std::optional<std::string> set_base_url(PublishOptions& options, std::string value) {
  if (!value.starts_with("http://") && !value.starts_with("https://")) {
    return "--base-url must start with http:// or https://";
  }
  while (value.ends_with('/')) value.pop_back();
  options.base_url = std::move(value);
  return std::nullopt;
}

std::optional<std::string> set_sign_key(PublishOptions& options, std::string value) {
  if (value.empty()) return "--sign-key is empty";
  options.sign_key = std::move(value);
  return std::nullopt;
}

std::optional<std::string> set_expires_in(PublishOptions& options, std::string value) {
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

std::optional<std::string> set_sequence(PublishOptions& options, std::string value) {
  std::uint64_t number = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (value.empty() || error != std::errc() || end != value.data() + value.size() ||
      number > kMaxExactJsonInteger) {
    return "--sequence must be a whole number from 0 to 2^53, not \"" + value + "\"";
  }
  options.sequence = number;
  return std::nullopt;
}

const std::map<std::string, Setter, std::less<>>& setters() {
  static const std::map<std::string, Setter, std::less<>> table{
      {"--project", text(&PublishOptions::project)},
      {"--channel", text(&PublishOptions::channel)},
      {"--version", text(&PublishOptions::version)},
      {"--build-id", text(&PublishOptions::build_id)},
      {"--executable", text(&PublishOptions::executable)},
      {"--server-name", text(&PublishOptions::server_name)},
      {"--server-host", text(&PublishOptions::server_host)},
      {"--server-port", set_port},
      {"--base-url", set_base_url},
      {"--patch-notes-url", optional_text(&PublishOptions::patch_notes_url)},
      {"--known-issues-url", optional_text(&PublishOptions::known_issues_url)},
      {"--feedback-url", optional_text(&PublishOptions::feedback_url)},
      {"--sign-key", set_sign_key},
      {"--expires-in", set_expires_in},
      {"--sequence", set_sequence},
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

}  // namespace

std::expected<std::variant<PublishOptions, HelpRequested>, std::string> parse_publish_options(
    const std::vector<std::string>& args) {
  PublishOptions options;
  std::vector<std::string> positional;
  std::map<std::string, bool, std::less<>> given;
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
    if (arg == "--help") return HelpRequested{};
    std::string value;
    if (auto equals = arg.find('='); equals != std::string::npos) {
      value = arg.substr(equals + 1);
      arg.resize(equals);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      return std::unexpected(arg + " needs a value");
    }
    auto setter = setters().find(arg);
    if (setter == setters().end()) return std::unexpected("unknown option " + arg);
    if (given[arg]) return std::unexpected(arg + " given twice");
    given[arg] = true;
    if (auto problem = setter->second(options, std::move(value))) return std::unexpected(*problem);
  }
  for (const char* name : kRequired) {
    if (!given[name]) return std::unexpected(std::string("missing ") + name);
  }
  if (positional.size() != 2) return std::unexpected("expected BUILD_DIR and OUT_DIR");
  for (const char* name : {"--expires-in", "--sequence"}) {
    if (given[name] && !options.sign_key) {
      return std::unexpected(std::string(name) + " goes with --sign-key");
    }
  }
  options.build_dir = positional[0];
  options.out_dir = positional[1];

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

}  // namespace tavon::release
