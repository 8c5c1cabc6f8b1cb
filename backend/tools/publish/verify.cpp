/*
 * Judges a signed JSON document as a launcher would and prints a report, one labelled line per
 * finding. The keys and the document are read first, and a failure there ends the run with 2. The
 * document's shape then decides whether it is treated as a launcher feed or a manifest, and that
 * choice steers every later check. The verdict is taken once with all keys together and once for
 * each key alone, against the same clock reading. Files found in the release folder are compared
 * with the size and digest the document gives, and their result joins the verdict in the exit
 * status.
 */
#include "verify.hpp"

#include <iostream>

#include "files.hpp"
#include "install/records.hpp"
#include "install/signature.hpp"
#include "launcher_publish.hpp"
#include "release_patches.hpp"
#include "text.hpp"
#include "time.hpp"

namespace tavon::release {
namespace {

// The time left as days and hours, as a person plans a re-sign.
std::string time_left(Timestamp until, Timestamp now) {
  using namespace std::chrono;
  // A negative duration would print negative days and hours, so a time already gone is answered
  // first. Equal times pass this test and read "in 0 days 0 hours".
  if (until < now) return "passed";
  // The cast drops the part hour: 49 h 59 min becomes 49, printed as 2 days 1 hours.
  auto hours_left = duration_cast<hours>(until - now).count();
  return "in " + std::to_string(hours_left / 24) + " days " + std::to_string(hours_left % 24) +
         " hours";
}

// A feed names its one download at the top; a manifest names one per platform in "client".
bool is_launcher_feed(const Json& document) {
  // Anything that fails this test, a JSON array or a document with both fields included, is
  // handled as a manifest.
  return document.is_object() && document.contains("downloadUrl") && !document.contains("client");
}

// The launcher's own checks, in its order: the signature and freshness, then the fields.
Result<SignedRelease> launcher_verdict(const Json& document, bool feed,
                                       std::span<const ReleaseKey> keys, Timestamp now,
                                       std::uint64_t accepted) {
  // TRY returns the refusal at once, so a document with both a bad signature and bad fields is
  // refused for the signature.
  auto release =
      TRY(check_signed_release(document, keys, now, accepted, feed ? "feed" : "manifest"));
  // Decoding serves only as a test here and its value is dropped; verify_release_file decodes
  // again for what it prints.
  if (feed) {
    if (auto decoded = decode_launcher_feed(document); !decoded) {
      return fail(JsonFailure{std::move(decoded).error(), std::nullopt});
    }
  } else if (auto decoded = decode_manifest(document); !decoded) {
    return fail(JsonFailure{std::move(decoded).error(), std::nullopt});
  }
  // The callers here use only whether this succeeded, and the error text if not.
  return release;
}

// Prints whether `file` holds the bytes the document names; gives whether it does.
bool check_named_file(const std::filesystem::path& file, std::string_view sha256,
                      std::uint64_t size_bytes, std::string_view document) {
  // The tests below run from the least to the most specific: unreadable, wrong size, wrong digest.
  // A file of the wrong length is thus reported by its size, although its digest has been computed
  // too.
  auto digest = digest_of(file);
  std::error_code error;
  // The overload with an error_code reports a failure through it instead of throwing.
  auto size = std::filesystem::file_size(file, error);
  if (!digest) {
    std::cout << "cannot read " << file.string() << ": " << digest.error().display() << "\n";
  } else if (error || size != size_bytes) {
    std::cout << file.string() << " has " << size << " bytes, the " << document << " says "
              << size_bytes << "\n";
  } else if (!equals_ignoring_case(*digest, sha256)) {
    std::cout << file.string() << " has the SHA-256 " << *digest << ", the " << document << " says "
              << sha256 << "\n";
  } else {
    std::cout << "ok, " << file.string() << "\n";
    return true;
  }
  return false;
}

// The feed's archive, checked when it is beside the feed (where publish writes it).
bool check_feed_archive(const std::filesystem::path& feed_file, const LauncherFeed& feed) {
  std::cout << "archive   ";
  auto name = file_name_of(feed.download_url);
  auto file = feed_file.parent_path() / name;
  // The name comes from the URL in the document, so it must pass as a plain file name before it is
  // looked up on disk. A file that is not there counts as true: it was not checked, which is not a
  // mismatch, and the exit status stays unaffected.
  if (plain_name_problem(name) || !path_exists(file)) {
    std::cout << "not in this release folder, not checked (" << feed.download_url << ")\n";
    return true;
  }
  return check_named_file(file, feed.sha256, feed.size_bytes, "feed");
}

Result<Json> read_json_file(const std::filesystem::path& path) {
  auto text = TRY(read_file(path));
  auto json = parse_json(text);
  if (!json) return fail(std::move(json).error());
  return std::move(*json);
}

// Gives its error as text, not as a LauncherError: a read failure is turned into its display text
// so that it has the same type as the error from parse_release_key.
std::expected<ReleaseKey, std::string> read_release_key(const std::filesystem::path& path) {
  auto text = read_file(path);
  if (!text) return std::unexpected(text.error().display());
  return parse_release_key(*text);
}

}  // namespace

// Reports as much as it can: once the keys and the document are read, no finding stops the run,
// and the exit status is worked out at the end.
int verify_release_file(const VerifyOptions& options) {
  std::vector<ReleaseKey> keys;
  for (const auto& path : options.release_keys) {
    auto key = read_release_key(path);
    if (!key) {
      std::cerr << "tavon-publish verify: cannot use the release key " << path.string() << ": "
                << key.error() << "\n";
      // One unusable key ends the run, since a verdict from the remaining keys would answer for a
      // different launcher.
      return 2;
    }
    // Keys keep the order of options.release_keys, so keys[i] came from release_keys[i]; the
    // per-key lines below rely on it.
    keys.push_back(std::move(*key));
  }
  auto document = read_json_file(options.document);
  if (!document) {
    std::cerr << "tavon-publish verify: cannot read " << options.document.string() << ": "
              << document.error().display() << "\n";
    return 2;
  }

  // Read once, so that all verdicts and the time left are judged at the same moment.
  auto now = now_utc();
  bool feed = is_launcher_feed(*document);
  auto verdict = launcher_verdict(*document, feed, keys, now, options.accepted);
  std::cout << "verdict   " << (verdict ? "accepted" : "refused: " + verdict.error().display())
            << "\n";
  // Decoded apart from the verdict, so a refused document can still be described. At most one of
  // the two is filled, and neither if decoding fails.
  std::optional<Manifest> manifest;
  std::optional<LauncherFeed> launcher;
  if (!feed) {
    if (auto decoded = decode_manifest(*document)) manifest = std::move(*decoded);
  } else if (auto decoded = decode_launcher_feed(*document)) {
    launcher = std::move(*decoded);
  }
  if (manifest) {
    std::cout << "release   " << manifest->project << " " << manifest->channel << " "
              << manifest->latest_version << ", build " << manifest->build_id << "\n";
  }
  if (launcher) std::cout << "launcher  " << describe_feed(*launcher) << "\n";
  // Lists the key ids the document itself states, whatever the verdict; it does not show that
  // their signatures hold.
  std::string signers;
  if (auto list = document->find("signatures"); list != document->end() && list->is_array()) {
    for (const auto& entry : *list) {
      // The end iterator stands for "no keyid" in both cases, an entry that is not an object and
      // an object without that field.
      auto id = entry.is_object() ? entry.find("keyid") : entry.end();
      if (id != entry.end() && id->is_string()) signers += " " + id->get<std::string>();
    }
  }
  std::cout << "signed by" << (signers.empty() ? " nobody" : signers) << "\n";
  // Each key alone: a launcher that holds only that one, as during a rotation.
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // A span of length one over the vector's element makes the same check run with a single key.
    auto alone = launcher_verdict(*document, feed, std::span(&keys[i], 1), now, options.accepted);
    std::cout << "key       " << keys[i].id << " (" << options.release_keys[i].string()
              << "): " << (alone ? "accepted" : "refused: " + alone.error().display()) << "\n";
  }
  if (auto sequence = document->find("sequence"); sequence != document->end()) {
    std::cout << "sequence  " << sequence->dump() << "\n";
  }
  if (auto expires = document->find("expiresAt"); expires != document->end()) {
    // A value that is not a string, or not a time that parses, is still printed, only without the
    // time left.
    auto at = expires->is_string() ? parse_rfc3339(expires->get<std::string>()) : std::nullopt;
    std::cout << "expires   "
              << (expires->is_string() ? expires->get<std::string>() : expires->dump())
              << (at ? " (" + time_left(*at, now) + ")" : "") << "\n";
  }
  // Starts true, so a document with no files to check depends on the verdict alone.
  bool files_sound = true;
  if (manifest && manifest->client.mac) {
    for (const auto& patch : manifest->client.mac->patches) {
      std::cout << "patch     from " << patch.from << " (" << patch.from_build_id << "): ";
      auto file = release_file_beside(options.document, patch.url);
      if (!file) {
        std::cout << "not in this release folder, not checked (" << patch.url << ")\n";
        continue;
      }
      // The check stands left of && so that it runs even after an earlier mismatch. With a bad
      // first patch and a good second one, both are reported and the result stays false.
      files_sound =
          check_named_file(*file, patch.sha256, patch.size_bytes, "manifest") && files_sound;
    }
  }
  if (launcher) files_sound = check_feed_archive(options.document, *launcher) && files_sound;
  // Status 1 covers both a refusal and a file that differs; the printed lines tell them apart.
  return verdict && files_sound ? 0 : 1;
}

}  // namespace tavon::release
