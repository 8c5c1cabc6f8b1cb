// tavon-publish: turns a game build folder into a release the launcher can install.

#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <variant>

#include "build_tree.hpp"
#include "files.hpp"
#include "install/entry_names.hpp"
#include "options.hpp"
#include "release_files.hpp"
#include "signing.hpp"
#include "time.hpp"
#include "zip_writer.hpp"

namespace {

using namespace tavon;
using namespace tavon::release;

constexpr int kFailed = 1;
constexpr int kRefused = 2;

// Project and version texts may hold any byte but "/" and NUL; the address must not
// change meaning because of them.
std::string percent_encode(std::string_view name) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : name) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += {'%', kDigits[c >> 4], kDigits[c & 0x0f]};
    }
  }
  return out;
}

int report(int status, std::string_view what, const LauncherError& error) {
  std::cerr << "tavon-publish: " << what << ": " << error.display() << "\n";
  return status;
}

int publish(const PublishOptions& options) {
  // The key is read before anything is written: a release that cannot be signed is not
  // half-published.
  std::optional<SigningKey> key;
  if (options.sign_key) {
    auto loaded = SigningKey::load(*options.sign_key);
    if (!loaded) {
      std::cerr << "tavon-publish: cannot use the signing key " << loaded.error() << "\n";
      return kRefused;
    }
    key = std::move(*loaded);
  }
  auto entries = list_build_tree(options.build_dir);
  if (!entries) {
    return report(kRefused, "cannot pack " + options.build_dir.string(), entries.error());
  }
  std::vector<std::string> names;
  for (const auto& entry : *entries) names.push_back(entry.name);
  if (auto problem = entry_name_problem(names)) {
    std::cerr << "tavon-publish: " << *problem << "; the launcher would refuse the archive\n";
    return kRefused;
  }
  if (!build_has_executable(*entries, options.executable)) {
    std::cerr << "tavon-publish: the build folder holds no " << options.executable
              << "; the launcher could not start the game\n";
    return kRefused;
  }

  auto builds_dir = options.out_dir / "builds";
  auto manifest_path = options.out_dir / "manifest" / "morvek-dev.json";
  for (const auto& folder : {builds_dir, manifest_path.parent_path()}) {
    if (auto made = tavon::create_directories(folder); !made) {
      return report(kFailed, "cannot create " + folder.string(), made.error());
    }
  }
  auto existing = read_existing_manifest(manifest_path);
  if (!existing) {
    return report(kFailed, manifest_path.string() + " is not a manifest (move it away to publish)",
                  existing.error());
  }
  std::uint64_t sequence = 1;
  if (options.sequence) {
    sequence = *options.sequence;
  } else if (auto previous = read_existing_sequence(manifest_path); previous && *previous) {
    sequence = **previous + 1;
  }

  // The archive is complete on disk before any manifest names it.
  auto archive_name = options.project + "_" + options.version + "_mac.zip";
  auto archive_path = builds_dir / archive_name;
  auto staged = StagedFile::create(archive_path);
  if (!staged) return report(kFailed, "cannot create the archive", staged.error());
  // Release files are public whatever the umask: the web server must read them.
  ::fchmod(staged->fd(), 0644);
  auto written = write_zip(staged->fd(), *entries);
  if (!written) return report(kFailed, "cannot write " + archive_path.string(), written.error());
  auto archived = staged->commit();
  if (archived) archived = sync_directory(builds_dir);
  if (!archived) {
    return report(kFailed, "cannot store " + archive_path.string(), archived.error());
  }

  Manifest manifest{
      .project = options.project,
      .channel = options.channel,
      .latest_version = options.version,
      .build_id = options.build_id,
      .released_at = format_rfc3339(Timestamp{std::chrono::floor<std::chrono::seconds>(now_utc())}),
      .client = {.win64 = *existing ? (*existing)->client.win64 : std::nullopt,
                 .mac =
                     PlatformBuild{
                         .download_url =
                             options.base_url + "/builds/" + percent_encode(archive_name),
                         .sha256 = written->sha256,
                         .size_bytes = written->size_bytes,
                         .executable = options.executable,
                     }},
      .server = {options.server_name, options.server_host, options.server_port},
      .patch_notes_url = options.patch_notes_url,
      .feedback_url = options.feedback_url,
      .known_issues_url = options.known_issues_url,
  };
  Json document = encode_manifest(manifest);
  if (key) {
    auto expires_at = std::chrono::floor<std::chrono::seconds>(now_utc()) + options.expires_in;
    auto signed_document = sign_manifest(std::move(document), *key, expires_at, sequence);
    if (!signed_document) {
      std::cerr << "tavon-publish: " << signed_document.error() << "\n";
      return kFailed;
    }
    document = std::move(*signed_document);
  }
  if (auto stored = write_manifest(manifest_path, document); !stored) {
    return report(kFailed, "cannot write " + manifest_path.string(), stored.error());
  }

  std::cout << "archive   " << archive_path.string() << "\n"
            << "sha256    " << written->sha256 << "\n"
            << "size      " << written->size_bytes << " bytes\n"
            << "address   " << manifest.client.mac->download_url << "\n"
            << "manifest  " << manifest_path.string() << "\n";
  if (key) {
    std::cout << "signed    key " << key->key_id() << ", sequence " << sequence << ", expires "
              << document["expiresAt"].get<std::string>() << "\n";
  }
  return 0;
}

int keygen(const std::vector<std::string>& args) {
  if (args.size() != 2) {
    std::cerr << "tavon-publish: keygen takes one folder (see tavon-publish --help)\n";
    return kRefused;
  }
  auto key = write_key_pair(args[1]);
  if (!key) {
    std::cerr << "tavon-publish: " << key.error() << "\n";
    return kFailed;
  }
  std::filesystem::path folder = args[1];
  std::cout << "private   " << (folder / "release.key").string() << "\n"
            << "public    " << (folder / "release.pub").string() << "\n"
            << "key id    " << key->key_id() << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "keygen") return keygen(args);
  auto parsed = parse_publish_options(args);
  if (!parsed) {
    std::cerr << "tavon-publish: " << parsed.error() << " (see tavon-publish --help)\n";
    return kRefused;
  }
  if (std::holds_alternative<HelpRequested>(*parsed)) {
    std::cout << kPublishUsage;
    return 0;
  }
  return publish(std::get<PublishOptions>(*parsed));
}
