// tavon-publish: turns a game build folder into a release the launcher can install, and
// the launcher app into its own update.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <variant>

#include "build_tree.hpp"
#include "exit_status.hpp"
#include "files.hpp"
#include "install/entry_names.hpp"
#include "key_input.hpp"
#include "launcher_publish.hpp"
#include "options.hpp"
#include "release_files.hpp"
#include "release_patches.hpp"
#include "release_rules.hpp"
#include "signing.hpp"
#include "time.hpp"
#include "verify.hpp"
#include "zip_writer.hpp"

namespace {

using namespace tavon;
using namespace tavon::release;
namespace fs = std::filesystem;

// A hidden folder inside OUT_DIR, on the same disk as the release, for the old builds and
// the patches while they are made; removed whatever happens.
class ScratchFolder {
 public:
  // mkdtemp replaces the X characters in the string it is handed with the name it picked, so after
  // the call the pattern is the real path of the new folder. On failure it returns null and errno
  // holds the reason.
  static Result<ScratchFolder> make(const fs::path& out_dir) {
    std::string pattern = (out_dir / ".tavon-publish-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      return noted<ScratchFolder>(fail(IoFailure::from_errno(errno)), out_dir.string());
    }
    return ScratchFolder(pattern);
  }
  // The source must end up with an empty path, because its destructor still runs: when make()
  // returns or publish() moves the folder into its optional, a path left behind would delete the
  // folder while the new owner uses it.
  ScratchFolder(ScratchFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  ~ScratchFolder() {
    if (!path_.empty()) (void)remove_tree(path_);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit ScratchFolder(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

// Runs in four stages: check the inputs, build the archive and patches, store them in builds, then
// write the record and the manifest. Any failure returns at once with a printed reason, so the
// order decides what an interrupted run leaves behind. An empty key list means an unsigned
// release.
int publish(const PublishOptions& options) {
  // Everything that can be refused is checked before anything is written: a release that
  // cannot be signed, or would break the folder, is not half-published.
  auto keys = load_signing_keys(options.sign_keys);
  if (!keys) return refuse(keys.error());
  if (auto problem = release_folder_problem(options.build_dir, options.out_dir)) {
    return refuse(*problem);
  }
  // This one listing feeds the name check, the runnable check, the zip and the hashes for the
  // patches, so they all speak of the same set of files.
  auto entries = list_build_tree(options.build_dir);
  if (!entries) {
    return report(kRefused, "cannot pack " + options.build_dir.string(), entries.error());
  }
  std::vector<std::string> names;
  for (const auto& entry : *entries) names.push_back(entry.name);
  if (auto problem = entry_name_problem(names)) {
    return refuse(*problem + "; the launcher would refuse the archive");
  }
  if (auto problem = runnable_problem(options.build_dir, *entries, options.executable)) {
    return refuse(*problem);
  }

  auto builds_dir = options.out_dir / "builds";
  auto manifest_path = options.out_dir / "manifest" / options.manifest_name;
  auto existing = read_existing_release(manifest_path);
  if (!existing) {
    return report(kFailed, manifest_path.string() + " is not a manifest (move it away to publish)",
                  existing.error());
  }
  // Two layers: the outer result says whether reading worked, the inner optional whether a release
  // was found. With none found there is nothing to compare and the check is skipped.
  if (*existing) {
    if (auto problem = existing_release_problem(options, **existing, !keys->empty())) {
      return refuse(*problem);
    }
  }
  // Stays 0 for an unsigned release, where it is neither written nor printed.
  std::uint64_t sequence = 0;
  if (!keys->empty()) {
    auto chosen = choose_sequence(options, *existing);
    if (!chosen) return refuse(chosen.error());
    sequence = *chosen;
  }

  // The archive is complete on disk before any manifest names it.
  MadeFolders made;
  for (const auto& folder : {builds_dir, manifest_path.parent_path()}) {
    if (auto created = made.make(folder); !created) {
      return report(kFailed, "cannot create " + folder.string(), created.error());
    }
  }
  auto archive_name = options.project + "_" + options.version + "_mac.zip";
  auto archive_path = builds_dir / archive_name;
  auto staged = StagedFile::create(archive_path);
  if (!staged) return report(kFailed, "cannot create the archive", staged.error());
  // Release files are public whatever the umask: the web server must read them.
  ::fchmod(staged->fd(), 0644);
  auto written = write_zip(staged->fd(), *entries);
  if (!written) return report(kFailed, "cannot write " + archive_path.string(), written.error());
  // This check needs the archive's hash, so it can only run once the zip is written. The archive
  // is still staged at this point and gets its final name further down.
  if (auto problem =
          archive_problem(options, *existing, manifest_path, archive_name, written->sha256)) {
    return refuse(*problem);
  }

  // Patches are made and proven before anything is stored: one that does not reproduce
  // the build fails the run with nothing written.
  std::optional<ScratchFolder> scratch;
  std::vector<MadePatch> patches;
  if (options.patches > 0 || !options.previous.empty()) {
    auto folder = ScratchFolder::make(options.out_dir);
    if (!folder) return report(kFailed, "cannot make a scratch folder", folder.error());
    scratch.emplace(std::move(*folder));
    auto releases = releases_in_folder(options, *existing);
    for (const auto& source : options.previous) {
      auto release = release_of_manifest(source, scratch->path());
      if (!release) return report(kFailed, "cannot use --previous " + source, release.error());
      // One release per version: what the folder already offers wins over --previous, and an
      // earlier --previous over a later one. Publishing 0.3.0 with 0.2.0 in the folder, --previous
      // manifests for 0.2.0 and 0.3.0 add nothing.
      bool known = std::ranges::any_of(releases, [&](const PreviousRelease& other) {
        return other.version == release->version;
      });
      if (!known && release->version != options.version) releases.push_back(std::move(*release));
    }
    if (!releases.empty()) {
      // The build is hashed only when there is a release to patch from. A hashing error takes the
      // place of the patches, so the one check below reports both kinds of failure.
      auto new_build = hash_entries(*entries);
      auto made_patches = new_build ? make_patches(options, releases, *new_build,
                                                   written->size_bytes, scratch->path())
                                    : std::unexpected(new_build.error());
      if (!made_patches) return report(kFailed, "cannot make the patches", made_patches.error());
      patches = std::move(*made_patches);
    }
  }

  // The final name depends on the builds folder and on the bytes just written, so name and path
  // are both replaced here. The commit, the release record and the download address below must use
  // this pair, not the first one.
  archive_name = archive_file_name(builds_dir, archive_name, *written);
  archive_path = builds_dir / archive_name;
  // From here to the directory sync, this result carries the first failure: the loop stops on it,
  // the sync is skipped, and the single check afterwards reports it.
  auto archived = staged->commit_as(archive_path);
  for (auto& patch : patches) {
    if (!archived) break;
    // Never other bytes under a patch's address either: an edge keeps it for a year.
    patch.file_name = archive_file_name(builds_dir, patch.file_name,
                                        {patch.offer.sha256, patch.offer.size_bytes});
    auto target = builds_dir / patch.file_name;
    // rename works only within one file system, which is why the scratch folder is made inside
    // OUT_DIR.
    if (::rename(patch.file.c_str(), target.c_str()) != 0) {
      archived = noted<void>(fail(IoFailure::from_errno(errno)), target.string());
    }
    // The summary at the end prints this path, and the manifest takes the offer, so both are
    // updated only once the patch lies under its final name.
    patch.file = target;
    patch.offer.url = options.base_url + "/builds/" + percent_encode(patch.file_name);
  }
  // Flushes the new directory entries before the manifest points at them; otherwise a crash could
  // leave a manifest naming files that are gone.
  if (archived) archived = sync_directory(builds_dir);
  if (!archived) {
    return report(kFailed, "cannot store " + archive_path.string(), archived.error());
  }
  // Reached only when the archive and every patch are stored; the earlier returns leave without
  // it.
  made.keep();

  const auto& previous = *existing;
  // Only the mac build is new. A win64 build in the existing manifest is carried over unchanged,
  // since this run replaces the whole document and would otherwise drop it.
  Manifest manifest{
      .project = options.project,
      .channel = options.channel,
      .latest_version = options.version,
      .build_id = options.build_id,
      .released_at = format_rfc3339(Timestamp{std::chrono::floor<std::chrono::seconds>(now_utc())}),
      .client = {.win64 = previous ? previous->manifest.client.win64 : std::nullopt,
                 .mac =
                     PlatformBuild{
                         .download_url =
                             options.base_url + "/builds/" + percent_encode(archive_name),
                         .sha256 = written->sha256,
                         .size_bytes = written->size_bytes,
                         .executable = options.executable,
                         .patches = {},
                     }},
      .server = {options.server_name, options.server_host, options.server_port},
      .patch_notes_url = options.patch_notes_url,
      .feedback_url = options.feedback_url,
      .known_issues_url = options.known_issues_url,
  };
  for (const auto& patch : patches) manifest.client.mac->patches.push_back(patch.offer);
  // Recorded before signing and before the manifest is replaced, so a failure here leaves the
  // published manifest as it was.
  if (auto recorded = write_release_record(archive_path, manifest); !recorded) {
    return report(kFailed, "cannot record " + archive_path.string(), recorded.error());
  }
  Json document = encode_manifest(manifest);
  if (!keys->empty()) {
    // Counted from the moment of signing, after the zip and the patches are done, so a long run
    // does not eat into the validity.
    auto expires_at = std::chrono::floor<std::chrono::seconds>(now_utc()) + options.expires_in;
    auto signed_document = sign_manifest(std::move(document), *keys, expires_at, sequence);
    if (!signed_document) {
      std::cerr << "tavon-publish: " << signed_document.error() << "\n";
      return kFailed;
    }
    document = std::move(*signed_document);
  }
  // The last write of the run: launchers learn of the release only when everything it names is in
  // place.
  if (auto stored = write_manifest(manifest_path, document); !stored) {
    return report(kFailed, "cannot write " + manifest_path.string(), stored.error());
  }

  std::cout << "archive   " << archive_path.string() << "\n"
            << "sha256    " << written->sha256 << "\n"
            << "size      " << written->size_bytes << " bytes\n"
            << "address   " << manifest.client.mac->download_url << "\n"
            << "manifest  " << manifest_path.string() << "\n";
  // The share is in thousandths and is printed with one decimal without floating point: 37 becomes
  // 37 / 10 = 3 and 37 % 10 = 7, shown as 3.7%.
  for (const auto& patch : patches) {
    std::cout << "patch     " << patch.file.string() << " from " << patch.offer.from << " ("
              << patch.offer.size_bytes << " bytes, " << patch.archive_share_permille / 10 << "."
              << patch.archive_share_permille % 10 << "% of the archive)\n";
  }
  for (const auto& key : *keys) std::cout << "signed    key " << key.key_id() << "\n";
  // The expiry is read back from the signed document, so the line shows what was signed. The field
  // is looked up only here because an unsigned release sets no expiry.
  if (!keys->empty()) {
    std::cout << "sequence  " << sequence << "\n"
              << "expires   " << document["expiresAt"].get<std::string>() << "\n";
  }
  return 0;
}

int keygen(const std::vector<std::string>& args) {
  // The word keygen is still in the list, so one folder makes two arguments.
  if (args.size() != 2) {
    std::cerr << "tavon-publish: keygen takes one folder (see tavon-publish --help)\n";
    return kRefused;
  }
  auto key = write_key_pair(args[1]);
  if (!key) {
    std::cerr << "tavon-publish: " << key.error() << "\n";
    return kFailed;
  }
  fs::path folder = args[1];
  std::cout << "private   " << (folder / "release.key").string() << "\n"
            << "public    " << (folder / "release.pub").string() << "\n"
            << "key id    " << key->key_id() << "\n";
  return 0;
}

// Runs `action` with the options parsed; a parse error and --help are answered here.
template <typename Options>
int run_parsed(const std::expected<std::variant<Options, HelpRequested>, std::string>& parsed,
               std::string_view program, int (*action)(const Options&)) {
  // Bad usage ends with the refused status before the action has run, and the text goes to
  // standard error; requested help goes to standard output with status 0.
  if (!parsed) {
    std::cerr << program << ": " << parsed.error() << " (see tavon-publish --help)\n";
    return kRefused;
  }
  if (std::holds_alternative<HelpRequested>(*parsed)) {
    std::cout << kPublishUsage;
    return 0;
  }
  return action(std::get<Options>(*parsed));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // A command word counts only as the very first argument; anything else is a publish. A build
  // folder that is itself called verify can be given as ./verify.
  if (!args.empty() && args[0] == "keygen") return keygen(args);
  if (!args.empty() && args[0] == "launcher") {
    // The command word is cut off first, since the parser would count it as a positional argument.
    return run_parsed(parse_launcher_options(std::vector(args.begin() + 1, args.end())),
                      "tavon-publish launcher", publish_launcher);
  }
  if (!args.empty() && args[0] == "verify") {
    return run_parsed(parse_verify_options(std::vector(args.begin() + 1, args.end())),
                      "tavon-publish verify", verify_release_file);
  }
  return run_parsed(parse_publish_options(args), "tavon-publish", publish);
}
