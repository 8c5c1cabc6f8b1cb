/*
 * Publishes one launcher version: packs the app into a zip and writes a signed feed that points to
 * it. publish_launcher first loads the keys, inspects the app and compares the new feed with the
 * one already in place. Then the archive is staged, written and stored under its final name, and
 * only with its hash and size known is the feed completed, signed and written, as the last step. A
 * refused input ends in kRefused; a failed write ends in kFailed, as does an existing feed that
 * cannot be read.
 */
#include "launcher_publish.hpp"

#include <sys/stat.h>

#include <chrono>
#include <iostream>

#include "build_config.hpp"
#include "exit_status.hpp"
#include "files.hpp"
#include "install/entry_names.hpp"
#include "key_input.hpp"
#include "launcher_app.hpp"
#include "release_files.hpp"
#include "release_rules.hpp"
#include "signing.hpp"
#include "time.hpp"
#include "update/launcher_feed.hpp"
#include "zip_writer.hpp"

namespace tavon::release {

namespace fs = std::filesystem;

namespace {

// Why the new feed may not replace `existing`, or none. One feed serves one product on one
// platform; a version not above the one offered would never be taken (the launcher
// updates only to a newer version) and would take the newer one away from the feed.
std::optional<std::string> existing_feed_problem(const ExistingFeed& existing,
                                                 const LauncherFeed& feed) {
  const auto& old = existing.feed;
  if (old.product != feed.product || old.platform != feed.platform) {
    return existing.path.string() + " is the feed of " + old.product + " for " + old.platform +
           ", not " + feed.product + " for " + feed.platform + ": publish into another folder";
  }
  // Versions that cannot be compared count as equal and are refused too, so only a version known
  // to be higher gets through.
  if (compare_versions(feed.version, old.version).value_or(0) <= 0) {
    return "launcher " + feed.version + " is not above " + old.version + ", the version of " +
           existing.path.string() + ": launchers would never update to it";
  }
  return std::nullopt;
}

}  // namespace

std::string describe_feed(const LauncherFeed& feed) {
  // A version that cannot be compared with "0" is not equal to it, and is then printed as it
  // stands.
  bool any_system = compare_system_versions(feed.minimum_system_version, "0") == 0;
  return feed.product + " " + feed.version + " for " + feed.platform +
         (any_system ? " (any system)" : " (system " + feed.minimum_system_version + " or later)");
}

int publish_launcher(const LauncherOptions& options) {
  // Everything that can be refused is checked before anything is written.
  auto keys = load_signing_keys(options.sign_keys);
  if (!keys) return refuse(keys.error());
  auto app = inspect_launcher_app(options.app);
  if (!app) return refuse(app.error());
  // An option wins over the app's own value. The default is not even computed then, so an
  // Info.plist that it could not use does not stop the publishing. The explicit std::expected
  // gives both branches one type.
  auto minimum = options.minimum_system_version
                     ? std::expected<std::string, std::string>(*options.minimum_system_version)
                     : default_minimum_system_version(*app);
  if (!minimum) return refuse(minimum.error());
  if (auto problem = bundle_version_problem(*app, options.version)) return refuse(*problem);
  if (auto problem = release_folder_problem(options.app, options.out_dir, "APP")) {
    return refuse(*problem);
  }
  auto entries = list_app_entries(*app);
  // Nothing has been written yet, so a folder that cannot be listed counts as refused and not as
  // failed.
  if (!entries) return report(kRefused, "cannot pack " + options.app.string(), entries.error());
  std::vector<std::string> names;
  for (const auto& entry : *entries) names.push_back(entry.name);
  if (auto problem = entry_name_problem(names)) {
    return refuse(*problem + " on a Mac's disk");
  }

  // Product, platform and version are enough for the comparison with the existing feed. The
  // address, hash and size stay blank until the archive is stored.
  LauncherFeed feed{
      .product = build::kProductName,
      .platform = options.platform.value_or(app->is_bundle ? "mac" : "other"),
      .version = options.version,
      .download_url = {},
      .sha256 = {},
      .size_bytes = 0,
      .minimum_system_version = *minimum,
  };
  auto launcher_dir = options.out_dir / kLauncherFolder;
  auto feed_path = launcher_dir / kFeedFileName;
  auto existing = read_existing_feed(feed_path);
  if (!existing) {
    return report(kFailed, feed_path.string() + " is not a launcher feed (move it away to publish)",
                  existing.error());
  }
  // Two levels are told apart: the check above handles a feed that could not be read, while an
  // empty value here means that there is none to replace.
  if (*existing) {
    if (auto problem = existing_feed_problem(**existing, feed)) return refuse(*problem);
  }
  // The sequence of the feed being replaced goes in, or none when there is no such feed; a
  // requested number can still be refused here, before the first write.
  auto sequence =
      choose_sequence(options.sequence, *existing ? (*existing)->sequence : std::nullopt, feed_path,
                      "launchers that took that feed");
  if (!sequence) return refuse(sequence.error());

  // The archive is complete on disk before the feed names it.
  MadeFolders made;
  if (auto created = made.make(launcher_dir); !created) {
    return report(kFailed, "cannot create " + launcher_dir.string(), created.error());
  }
  auto archive_name = feed.product + "_" + feed.version + "_" + feed.platform + ".zip";
  auto staged = StagedFile::create(launcher_dir / archive_name);
  if (!staged) return report(kFailed, "cannot create the archive", staged.error());
  // Release files are public whatever the umask: the web server must read them.
  ::fchmod(staged->fd(), 0644);
  auto written = write_zip(staged->fd(), *entries);
  if (!written) {
    return report(kFailed, "cannot write " + (launcher_dir / archive_name).string(),
                  written.error());
  }
  // The name is settled a second time because archive_file_name also takes the result of the
  // writing. The staged file is therefore stored with commit_as under this path, which may differ
  // from the one given to create.
  archive_name = archive_file_name(launcher_dir, archive_name, *written);
  auto archive_path = launcher_dir / archive_name;
  auto archived = staged->commit_as(archive_path);
  // The folder is synced before the feed is written; otherwise a power cut could leave a feed that
  // names an archive missing from the disk. If the commit failed, this is skipped and its error is
  // the one reported.
  if (archived) archived = sync_directory(launcher_dir);
  if (!archived) return report(kFailed, "cannot store " + archive_path.string(), archived.error());
  // Reached only with the archive in place; each earlier return leaves the function without this
  // call. A failure to sign or store the feed comes later and leaves the folder and the archive
  // where they are.
  made.keep();

  // The slash is added here, so base_url must not end in one. Only the file name is encoded, since
  // encoding the whole address could change its own separators.
  feed.download_url = options.base_url + "/" + kLauncherFolder + "/" + percent_encode(archive_name);
  feed.sha256 = written->sha256;
  feed.size_bytes = written->size_bytes;
  // The clock is cut to whole seconds before the period is added, so the current time brings no
  // fraction into the expiry.
  auto expires_at = std::chrono::floor<std::chrono::seconds>(now_utc()) + options.expires_in;
  auto document = sign_manifest(encode_launcher_feed(feed), *keys, expires_at, *sequence);
  if (!document) {
    std::cerr << "tavon-publish: " << document.error() << "\n";
    return kFailed;
  }
  // The feed already in place is untouched up to this call, so a failure in any step above leaves
  // it as it was.
  if (auto stored = write_manifest(feed_path, *document); !stored) {
    return report(kFailed, "cannot write " + feed_path.string(), stored.error());
  }

  std::cout << "launcher  " << describe_feed(feed) << "\n"
            << "archive   " << archive_path.string() << "\n"
            << "sha256    " << feed.sha256 << "\n"
            << "size      " << feed.size_bytes << " bytes\n"
            << "address   " << feed.download_url << "\n"
            << "feed      " << feed_path.string() << "\n";
  for (const auto& key : *keys) std::cout << "signed    key " << key.key_id() << "\n";
  // The expiry is read back from the signed document, so the line shows what the feed really says.
  std::cout << "sequence  " << *sequence << "\n"
            << "expires   " << (*document)["expiresAt"].get<std::string>() << "\n";
  return 0;
}

}  // namespace tavon::release
