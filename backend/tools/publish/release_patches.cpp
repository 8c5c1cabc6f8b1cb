/*
 * Finds earlier releases, from the records beside the archives or from a manifest given by path or
 * address, and makes a patch from each to the new build. Every patch is proven before it is
 * offered: the old archive is unpacked as installed, the patch is applied to it, and the result is
 * compared entry by entry with the new build. A patch that does not reproduce the build fails the
 * run, while one that is merely too large is dropped with a message. Archives, unpacked trees and
 * patches lie in scratch folders supplied by the caller.
 */
#include "release_patches.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <map>

#include "files.hpp"
#include "http/http_client.hpp"
#include "install/build_modes.hpp"
#include "install/extract.hpp"
#include "install/patch_apply.hpp"
#include "install/sha256.hpp"
#include "text.hpp"

namespace tavon::release {
namespace {

namespace fs = std::filesystem;

// Added to the full archive name, so game.zip has its record in game.zip.json.
constexpr std::string_view kRecordSuffix = ".json";

// The prefix is compared with its case; any other text is taken as a local path.
bool is_address(std::string_view source) {
  return source.starts_with("http://") || source.starts_with("https://");
}

}  // namespace

std::string file_name_of(std::string_view url) {
  // Without a slash rfind returns npos, and adding 1 wraps to 0, so the whole text is the name.
  auto name = url.substr(url.rfind('/') + 1);
  name = name.substr(0, name.find_first_of("?#"));
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    // A last part of "a%20b.zip?v=2" becomes "a b.zip". A "%" without two hex digits after it is
    // copied as it stands.
    if (name[i] == '%' && i + 2 < name.size()) {
      if (auto byte = from_hex(name.substr(i + 1, 2)); byte && byte->size() == 1) {
        out.push_back(static_cast<char>((*byte)[0]));
        i += 2;
        continue;
      }
    }
    out.push_back(name[i]);
  }
  return out;
}

// Reads in pieces of 1 MiB up to the end of the file, so it needs neither the size in advance nor
// memory for a whole archive.
Result<std::string> digest_of(const fs::path& path) {
  auto fd = TRY(noted(open_regular_file(path, O_RDONLY), path.string()));
  Sha256 digest;
  std::vector<std::byte> buffer(1 << 20);
  while (true) {
    ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(IoFailure::from_errno(errno));
    if (got == 0) break;
    digest.update({buffer.data(), static_cast<std::size_t>(got)});
  }
  return digest.finish_hex();
}

std::optional<fs::path> release_file_beside(const fs::path& manifest_file, std::string_view url) {
  auto name = file_name_of(url);
  // Checked after decoding, since "%2F" has become a slash by then and the name is about to be
  // joined to a folder.
  if (plain_name_problem(name)) return std::nullopt;
  auto folder = manifest_file.parent_path();
  // The manifest's own folder comes first, then the builds folder next to it, which is where the
  // archive lies for a manifest in OUT_DIR/manifest.
  for (const auto& candidate : {folder / name, folder / ".." / "builds" / name}) {
    if (path_exists(candidate)) return candidate;
  }
  return std::nullopt;
}

namespace {

HttpSettings publish_http() {
  HttpSettings settings;
  settings.user_agent = "tavon-publish";
  return settings;
}

Result<void> download(const std::string& url, const fs::path& to) {
  UniqueFd file(TRY(noted(io_call(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)),
                          to.string())));
  TRY(http_stream(
      publish_http(), HttpRequest::get(url),
      [&](const HttpResponseHead& head) -> Result<void> {
        // Decided from the head, so that the body of an error page is not stored as if it were the
        // archive.
        if (head.status >= 400) return fail(status_failure(head, head.url));
        return {};
      },
      [&](std::span<const std::byte> chunk) {
        return write_all(file.get(), {reinterpret_cast<const char*>(chunk.data()), chunk.size()});
      }));
  // A write error that shows only on closing still fails the download.
  return file.close();
}

// ditto unpacks as the launcher does: the real one on a Mac, the stand-in built beside
// this tool elsewhere, when it is not on PATH.
void find_ditto() {
  const char* path = std::getenv("PATH");
  std::string search = path ? path : "";
  std::size_t start = 0;
  // "<=" lets the part after the last colon have its turn. For "/usr/bin:/bin" the parts end at 8
  // and 13, and `start` becomes 14, which ends the loop. An empty part is tried as plain "ditto"
  // in the current folder.
  while (start <= search.size()) {
    auto end = std::min(search.find(':', start), search.size());
    if (::access((fs::path(search.substr(start, end - start)) / "ditto").c_str(), X_OK) == 0) return;
    start = end + 1;
  }
  std::error_code error;
  // /proc/self/exe exists on Linux; where it does not, `error` is set and PATH stays as it is.
  auto beside = fs::read_symlink("/proc/self/exe", error).parent_path() / "tools" / "ditto";
  // Changes PATH for the whole process, with the folder in front. A later call then finds ditto in
  // the search above and adds nothing.
  if (!error && ::access((beside / "ditto").c_str(), X_OK) == 0) {
    ::setenv("PATH", (beside.string() + (search.empty() ? "" : ":" + search)).c_str(), 1);
  }
}

// The old build as a player has it installed.
Result<std::vector<HashedEntry>> unpack_release(const PreviousRelease& release,
                                                const fs::path& folder) {
  find_ditto();
  TRY(run_ditto(release.archive, folder));
  // Must come before hashing: the hashed entries carry permissions, and the patch is made from the
  // tree as it looks with installed modes.
  TRY(restrict_build_modes(folder));
  return hash_build(folder);
}

// Tenths of a percent in whole numbers: 453 gives "45.3%".
std::string share_text(std::uint64_t permille) {
  return std::to_string(permille / 10) + "." + std::to_string(permille % 10) + "%";
}

}  // namespace

Result<void> write_release_record(const fs::path& archive, const Manifest& manifest) {
  // The manifest must have a mac build; it is not tested here.
  const auto& build = *manifest.client.mac;
  // releases_in_folder reads these keys back by the same names, so a renamed key would hide the
  // release from later runs.
  Json record{{"project", manifest.project},         {"channel", manifest.channel},
              {"platform", "mac"},                   {"version", manifest.latest_version},
              {"buildId", manifest.build_id},        {"sha256", build.sha256},
              {"sizeBytes", build.size_bytes},       {"archive", archive.filename().string()},
              {"releasedAt", manifest.released_at.value_or("")}};
  auto text = dump_pretty(record);
  if (!text) return fail(std::move(text).error());
  auto staged = TRY(StagedFile::create(archive.string() + std::string(kRecordSuffix)));
  ::fchmod(staged.fd(), 0644);
  TRY(write_all(staged.fd(), *text + "\n"));
  return staged.commit();
}

std::vector<PreviousRelease> releases_in_folder(const PublishOptions& options,
                                                const std::optional<ExistingRelease>& existing) {
  auto builds = options.out_dir / "builds";
  std::vector<PreviousRelease> found;
  std::error_code error;
  for (fs::directory_iterator item(builds, error), end; !error && item != end;
       item.increment(error)) {
    auto name = item->path().filename().string();
    if (!name.ends_with(".zip" + std::string(kRecordSuffix))) continue;
    // Records that are too large, unreadable or not a JSON object are skipped, so one bad file
    // does not stop publishing.
    auto text = read_regular_file(item->path(), 64 * 1024);
    auto json = text ? parse_json(*text) : std::expected<Json, JsonFailure>();
    if (!text || !json || !json->is_object()) continue;
    auto field = [&](const char* key) { return json->value(key, std::string()); };
    if (field("project") != options.project || field("channel") != options.channel ||
        field("platform") != "mac") {
      continue;
    }
    auto archive = builds / field("archive");
    // An empty name would make `archive` the builds folder itself, which exists, hence the
    // separate test. A record whose archive has been deleted is of no use for a patch.
    if (field("archive").empty() || !path_exists(archive)) continue;
    found.push_back({field("version"), field("buildId"), field("releasedAt"), archive});
  }
  // A release published before publish kept records: the manifest names it.
  if (existing && existing->manifest.client.mac) {
    auto archive = builds / file_name_of(existing->manifest.client.mac->download_url);
    // Version and build id together identify a release, so one that has both a record and the
    // manifest is listed once.
    bool known = std::ranges::any_of(found, [&](const PreviousRelease& release) {
      return release.version == existing->manifest.latest_version &&
             release.build_id == existing->manifest.build_id;
    });
    if (!known && path_exists(archive)) {
      found.push_back({existing->manifest.latest_version, existing->manifest.build_id,
                       existing->manifest.released_at.value_or(""), archive});
    }
  }
  // Compares the times as text, which follows the calendar as long as they share one fixed format.
  // A release without a time has an empty text and sorts last.
  std::ranges::stable_sort(found, std::greater<>{}, &PreviousRelease::released_at);
  // One patch per version (their names carry it), from its newest build.
  std::vector<PreviousRelease> chosen;
  // Publishing 1.3 with `patches` 2 and finding 1.3, 1.2 (build 7), 1.2 (build 6) and 1.1, newest
  // first, chooses 1.2 (build 7) and 1.1. With `patches` 0 the loop ends at once.
  for (auto& release : found) {
    if (chosen.size() == options.patches) break;
    if (release.version == options.version ||
        std::ranges::any_of(chosen, [&](auto& c) { return c.version == release.version; })) {
      continue;
    }
    chosen.push_back(std::move(release));
  }
  return chosen;
}

// Yields an earlier release whose archive is on disk and matches the manifest's digest. A
// downloaded archive lies in `scratch`, which must outlive the use of the result.
Result<PreviousRelease> release_of_manifest(const std::string& source, const fs::path& scratch) {
  std::string text;
  if (is_address(source)) {
    auto response = TRY(http_fetch(publish_http(), HttpRequest::get(source)));
    if (response.head.status >= 400) return fail(status_failure(response.head, source));
    text = std::move(response.body);
  } else {
    text = TRY(noted(read_regular_file(source, 8 << 20), source));
  }
  auto json = parse_json(text);
  if (!json) return fail(std::move(json).error());
  auto manifest = decode_manifest(*json);
  if (!manifest) return fail(IoFailure::message(source + " is not a manifest: " + manifest.error()));
  if (!manifest->client.mac) return fail(IoFailure::message(source + " has no mac build"));
  const auto& build = *manifest->client.mac;
  auto name = file_name_of(build.download_url);
  // The name becomes part of a path in `scratch` below, so it must be a plain file name.
  if (auto problem = plain_name_problem(name)) {
    return fail(IoFailure::message("the archive address of " + source + " names no file"));
  }

  PreviousRelease release{manifest->latest_version, manifest->build_id,
                          manifest->released_at.value_or(""), {}};
  // Only a local manifest can have its archive beside it; if none is found there, it is fetched
  // like that of a remote manifest.
  if (!is_address(source)) {
    release.archive = release_file_beside(source, build.download_url).value_or(fs::path());
  }
  if (release.archive.empty()) {
    release.archive = scratch / ("previous-" + name);
    TRY(noted(download(build.download_url, release.archive), "fetching " + build.download_url));
  }
  // Local and downloaded archives are both checked, as a file of the right name may hold another
  // build.
  auto digest = TRY(digest_of(release.archive));
  if (!equals_ignoring_case(digest, build.sha256)) {
    return fail(LauncherError::integrity(build.sha256, digest).note(release.archive.string()));
  }
  return release;
}

// Returns the first difference as text, or none when the trees agree. An error means that `made`
// could not be read, which is not the same as a difference.
Result<std::optional<std::string>> build_difference(const std::vector<HashedEntry>& expected,
                                                    const fs::path& made) {
  auto found = TRY(hash_build(made));
  // Points into `found`, which has to outlive it. Entries are erased as they are matched, so what
  // remains at the end is extra in `made`.
  std::map<std::string, const HashedEntry*> by_name;
  for (const auto& item : found) by_name.emplace(item.entry.name, &item);
  for (const auto& want : expected) {
    const auto& entry = want.entry;
    auto it = by_name.find(entry.name);
    if (it == by_name.end()) return std::optional<std::string>(entry.name + " is missing");
    const auto& got = it->second->entry;
    bool folder = entry.type == BuildEntry::Type::Directory;
    std::optional<std::string> problem;
    // The type is tested first, since the later comparisons make sense only between entries of one
    // kind.
    if (got.type != entry.type) {
      problem = "is of another type";
    } else if (entry.type != BuildEntry::Type::Symlink &&  // a link's own mode means nothing
               got.permissions != (installed_mode(entry.permissions, folder) & 0777)) {
      problem = "has another mode";
    } else if (got.modified.tv_sec != entry.modified.tv_sec) {
      problem = "has another modification time";
    } else if (got.size != entry.size || it->second->sha256 != want.sha256) {
      problem = "has other bytes";
    } else if (got.link_target != entry.link_target) {
      problem = "links elsewhere";
    }
    if (problem) return std::optional<std::string>(entry.name + " " + *problem);
    by_name.erase(it);
  }
  if (!by_name.empty()) {
    return std::optional<std::string>(by_name.begin()->first + " is not in the build");
  }
  return std::optional<std::string>();
}

Result<std::vector<MadePatch>> make_patches(const PublishOptions& options,
                                            const std::vector<PreviousRelease>& releases,
                                            const std::vector<HashedEntry>& new_build,
                                            std::uint64_t archive_size, const fs::path& scratch) {
  std::vector<MadePatch> made;
  for (std::size_t i = 0; i < releases.size(); ++i) {
    const auto& release = releases[i];
    // Numbered per release, so that each gets fresh folders: write_patch wants its scratch folder
    // empty, and leftovers in the proof folder would show up as extra files.
    auto old_folder = scratch / ("old-" + std::to_string(i));
    auto frames = scratch / ("frames-" + std::to_string(i));
    auto proof = scratch / ("proof-" + std::to_string(i));
    for (const auto& folder : {old_folder, frames, proof}) TRY(tavon::create_directories(folder));
    auto old_build = TRY(noted(unpack_release(release, old_folder), release.archive.string()));

    MadePatch patch;
    patch.file_name = options.project + "_" + release.version + "_to_" + options.version + "_mac.patch";
    patch.file = scratch / patch.file_name;
    PatchEnds ends{release.version, release.build_id, options.version, options.build_id};
    // The old folder has to stay in place after this, as the proof reads the old files from it
    // again.
    auto written = TRY(write_patch(old_build, new_build, ends, patch.file, frames));

    // The proof: the launcher's own applier on the old build as installed.
    TRY(noted(apply_patch(patch.file, old_folder, proof, ends),
              "proving the patch from " + release.version));
    // build_difference expects installed modes, so the proof gets the same treatment as an
    // unpacked release.
    TRY(restrict_build_modes(proof));
    if (auto difference = TRY(build_difference(new_build, proof))) {
      return fail(LauncherError::install("the patch from " + release.version + " (" +
                                         release.build_id +
                                         ") does not reproduce the build: " + *difference));
    }
    // Cleared in each round, so scratch holds only one pair of unpacked builds at a time. A failed
    // removal is ignored.
    for (const auto& folder : {old_folder, frames, proof}) (void)remove_tree(folder);

    // 45 MB against an archive of 100 MB gives 450. An archive size of 0 counts as the full 1000
    // instead of dividing by zero.
    patch.archive_share_permille = archive_size ? written.size_bytes * 1000 / archive_size : 1000;
    // Whole-number form of "at least 90% of the archive": with an archive of 100 bytes, 90 gives
    // 900 >= 900 and is dropped, 89 gives 890 and is kept.
    if (written.size_bytes * 10 >= archive_size * 9) {
      std::cout << "no patch  from " << release.version << ": " << written.size_bytes
                << " bytes, " << share_text(patch.archive_share_permille)
                << " of the archive, saves too little\n";
      ::unlink(patch.file.c_str());
      continue;
    }
    // The address is left empty here. The patch itself still lies in `scratch`, at patch.file.
    patch.offer = PatchOffer{.from = release.version,
                             .from_build_id = release.build_id,
                             .url = {},
                             .sha256 = written.sha256,
                             .size_bytes = written.size_bytes,
                             .written_bytes = written.written_bytes};
    made.push_back(std::move(patch));
  }
  return made;
}

}  // namespace tavon::release
