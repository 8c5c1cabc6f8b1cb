/*
 * Reads the manifests and launcher feed already in a release folder, judges whether a folder may
 * take a release, and writes the new manifest. The readers tell a missing file (an empty optional)
 * from an unusable one (an error), except when scanning neighbours, where unusable files are
 * passed over. Folders made through MadeFolders are taken back by its destructor unless keep() was
 * called, so the object has to live until the outcome of the run is known.
 */
#include "release_files.hpp"

#include <unistd.h>

#include <algorithm>

#include "files.hpp"
#include "install/records.hpp"

namespace tavon::release {

namespace fs = std::filesystem;

namespace {

// Compares whole path components, so /a/bc is not below /a/b. Both paths must be resolved
// beforehand, as ".." and links are compared as plain names here.
bool is_below_or_same(const fs::path& path, const fs::path& folder) {
  auto [folder_end, path_at] =
      std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return folder_end == folder.end();
}

// The manifests folder holds a .json file, or the launcher's folder its feed: what
// tavon-publish leaves.
bool holds_a_release(const fs::path& out_dir) {
  // Errors are swallowed: a folder that is missing or cannot be listed counts as holding no
  // release.
  std::error_code error;
  if (fs::exists(out_dir / kLauncherFolder / kFeedFileName, error)) return true;
  for (fs::directory_iterator entry(out_dir / "manifest", error), end; !error && entry != end;
       entry.increment(error)) {
    if (entry->path().extension() == ".json") return true;
  }
  return false;
}

}  // namespace

Result<std::optional<ExistingRelease>> read_existing_release(const fs::path& path) {
  std::error_code error;
  // symlink_status looks at the link itself, so a dangling link is not mistaken for a missing file
  // and goes on to the read.
  if (!fs::exists(fs::symlink_status(path, error))) return std::optional<ExistingRelease>{};
  auto text = TRY(read_file(path));
  auto json = parse_json(text);
  if (!json) return fail(std::move(json).error());
  auto manifest = decode_manifest(*json);
  if (!manifest) return fail(JsonFailure{std::move(manifest).error(), std::nullopt});
  ExistingRelease release;
  release.path = path;
  release.manifest = std::move(*manifest);
  // Tells only that the member is there; no signature is checked.
  release.is_signed = json->contains("signatures");
  // A negative, fractional or text value leaves the sequence unset instead of failing the read.
  if (auto sequence = json->find("sequence");
      sequence != json->end() && sequence->is_number_unsigned()) {
    release.sequence = sequence->get<std::uint64_t>();
  }
  return std::optional<ExistingRelease>(std::move(release));
}

Result<std::optional<ExistingFeed>> read_existing_feed(const fs::path& path) {
  std::error_code error;
  if (!fs::exists(fs::symlink_status(path, error))) return std::optional<ExistingFeed>{};
  auto text = TRY(read_file(path));
  auto json = parse_json(text);
  if (!json) return fail(std::move(json).error());
  auto feed = decode_launcher_feed(*json);
  if (!feed) return fail(JsonFailure{std::move(feed).error(), std::nullopt});
  ExistingFeed existing{.path = path, .feed = std::move(*feed), .sequence = std::nullopt};
  // The same rule as for a manifest: only an unsigned whole number is taken.
  if (auto sequence = json->find("sequence");
      sequence != json->end() && sequence->is_number_unsigned()) {
    existing.sequence = sequence->get<std::uint64_t>();
  }
  return std::optional<ExistingFeed>(std::move(existing));
}

std::vector<ExistingRelease> read_neighbour_releases(const fs::path& own) {
  std::vector<ExistingRelease> releases;
  std::error_code error;
  for (fs::directory_iterator entry(own.parent_path(), error), end; !error && entry != end;
       entry.increment(error)) {
    // Only file names are compared, which is enough since every entry comes from the same folder.
    if (entry->path().extension() != ".json" || entry->path().filename() == own.filename()) {
      continue;
    }
    if (auto release = read_existing_release(entry->path()); release && *release) {
      releases.push_back(std::move(**release));
    }
  }
  return releases;
}

std::optional<std::string> release_folder_problem(const fs::path& build_dir,
                                                  const fs::path& out_dir,
                                                  std::string_view build_name) {
  const std::string build_text = std::string(build_name) + " " + build_dir.string();
  // Links and ".." resolved, so that two spellings of one folder are seen as one; OUT_DIR
  // need not exist yet.
  std::error_code error;
  // canonical() needs the path to exist, so a missing build folder is reported here, before
  // OUT_DIR is looked at.
  auto build = fs::canonical(build_dir, error);
  if (error) return build_dir.string() + ": " + error.message();
  auto out = fs::weakly_canonical(out_dir, error);
  if (error) return out_dir.string() + ": " + error.message();
  // Equal paths pass this test as well, so giving one folder for both is refused with this
  // message.
  if (is_below_or_same(out, build)) {
    return "OUT_DIR " + out_dir.string() + " lies inside " + build_text +
           ": the release would be packed into the next one; publish outside the build";
  }
  if (is_below_or_same(build, out)) {
    return build_text + " lies inside OUT_DIR " + out_dir.string() +
           ": the build would be served as it is; keep the two folders apart";
  }

  if (!fs::exists(out, error)) return std::nullopt;
  if (!fs::is_directory(out, error)) return "OUT_DIR " + out_dir.string() + " is not a folder";
  // Stays true for an empty folder. One foreign name clears it, and then only a release already
  // present makes the folder acceptable.
  bool only_ours = true;
  for (fs::directory_iterator entry(out, error), end; !error && entry != end;
       entry.increment(error)) {
    auto name = entry->path().filename();
    if (name != "builds" && name != "manifest" && name != kLauncherFolder) only_ours = false;
  }
  // The loop also stops on an error; without this check a folder that cannot be listed would look
  // empty.
  if (error) return out_dir.string() + ": " + error.message();
  if (only_ours || holds_a_release(out)) return std::nullopt;
  return "OUT_DIR " + out_dir.string() +
         " is not empty and holds no release (no manifest/*.json, no launcher/feed.json): give "
         "an empty folder, or the folder of an earlier release";
}

Result<void> write_manifest(const fs::path& path, const Json& manifest) {
  auto text = dump_pretty(manifest);
  if (!text) return fail(text.error());
  TRY(write_file_atomically(path, *text + "\n"));
  // Syncing the folder makes the new directory entry itself last through a power loss, not just
  // the file's content.
  return sync_directory(path.parent_path());
}

MadeFolders::~MadeFolders() {
  if (kept_) return;
  // rmdir refuses a folder with anything in it, so published or foreign files are never deleted
  // here.
  for (auto folder = made_.rbegin(); folder != made_.rend(); ++folder) ::rmdir(folder->c_str());
}

Result<void> MadeFolders::make(const fs::path& folder) {
  // Walks up until a folder exists or, for a relative path, nothing is left. With only out
  // present, out/a/b notes out/a and then out/a/b.
  for (auto missing = folder; !missing.empty() && !path_exists(missing);
       missing = missing.parent_path()) {
    // Noted before anything is created, so that folders from a creation that fails halfway are
    // covered too.
    made_.insert(made_.begin(), missing);
  }
  return tavon::create_directories(folder);
}

}  // namespace tavon::release
