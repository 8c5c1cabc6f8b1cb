/*
 * Decides how a new release fits into a release folder that may hold earlier ones: the name its
 * archive is stored under, the sequence number it carries, and whether the manifest it replaces or
 * a neighbouring one stands in its way. Everything here only reads the folder and answers; a
 * refusal comes back as text for the person publishing. Stored names and addresses are tied
 * together by percent_encode, whose form archive_problem looks for in the addresses of other
 * manifests.
 */
#include "release_rules.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>

#include "canonical_json.hpp"
#include "files.hpp"
#include "install/sha256.hpp"
#include "time.hpp"

namespace tavon::release {

namespace fs = std::filesystem;

// Project and version texts may hold any byte but "/" and NUL; the address must not
// change meaning because of them.
std::string percent_encode(std::string_view name) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  // The bytes are unsigned because isalnum is undefined for negative values other than EOF and the
  // shifts below need 0 to 255. A space (0x20) gives kDigits[2] and kDigits[0], so "My Game"
  // becomes "My%20Game".
  for (unsigned char c : name) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += {'%', kDigits[c >> 4], kDigits[c & 0x0f]};
    }
  }
  return out;
}

namespace {

// Whether `path` is a regular file holding exactly the archive's bytes; anything that
// cannot be read counts as other bytes.
bool holds_archive(const fs::path& path, const WrittenArchive& archive) {
  struct stat info {};
  // lstat does not follow a symbolic link, so a link counts as other bytes even when its target
  // matches; O_NOFOLLOW below keeps that rule at the open. Comparing sizes first saves hashing a
  // file that cannot match.
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uint64_t>(info.st_size) != archive.size_bytes) {
    return false;
  }
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!file) return false;
  Sha256 digest;
  std::array<std::byte, 64 * 1024> buffer;
  while (true) {
    ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    digest.update(std::span(buffer.data(), static_cast<std::size_t>(got)));
  }
  auto hex = digest.finish_hex();
  return hex && *hex == archive.sha256;
}

}  // namespace

std::string archive_file_name(const fs::path& builds_dir, const std::string& name,
                              const WrittenArchive& archive) {
  // Only the last dot splits the name: "Game_1.2.0_mac.zip" gives "Game_1.2.0_mac" and ".zip".
  auto stem = fs::path(name).stem().string();
  auto extension = fs::path(name).extension().string();
  // The whole digest only should 16 digits ever meet other bytes.
  const std::string candidates[] = {name, stem + "-" + archive.sha256.substr(0, 16) + extension,
                                    stem + "-" + archive.sha256 + extension};
  for (const auto& candidate : candidates) {
    std::error_code error;
    // symlink_status looks at the link itself, so a dangling link still occupies its name. A file
    // that already holds these bytes gives its name back, so publishing the same archive again
    // keeps its address.
    if (!fs::exists(fs::symlink_status(builds_dir / candidate, error)) ||
        holds_archive(builds_dir / candidate, archive)) {
      return candidate;
    }
  }
  // Reached when all three names are occupied by other content; the name with the full digest is
  // given even so.
  return candidates[2];
}

std::expected<std::uint64_t, std::string> choose_sequence(std::optional<std::uint64_t> requested,
                                                          std::optional<std::uint64_t> previous,
                                                          const fs::path& previous_file,
                                                          std::string_view held_by) {
  if (requested) {
    if (previous && *requested <= *previous) {
      return std::unexpected("--sequence " + std::to_string(*requested) + " is not above " +
                             std::to_string(*previous) + ", the sequence of " +
                             previous_file.string() + ": " + std::string(held_by) +
                             " would refuse this one");
    }
    return *requested;
  }
  if (previous && *previous >= kMaxExactJsonInteger) {
    return std::unexpected("the sequence of " + previous_file.string() +
                           " leaves no room below 2^53 for a higher one");
  }
  auto seconds = std::chrono::floor<std::chrono::seconds>(now_utc()).time_since_epoch().count();
  // Negative seconds, from a clock before 1970, would turn into a huge number in the cast, so they
  // count as 0. With a previous sequence of 1800000000 and a clock at 1700000000 the result is
  // 1800000001; the check above keeps that addition from passing kMaxExactJsonInteger.
  auto sequence = static_cast<std::uint64_t>(std::max<std::int64_t>(seconds, 0));
  if (previous) sequence = std::max(sequence, *previous + 1);
  return sequence;
}

std::expected<std::uint64_t, std::string> choose_sequence(
    const PublishOptions& options, const std::optional<ExistingRelease>& existing) {
  // The empty path is never shown: the other overload names the file only when there is a previous
  // sequence.
  return choose_sequence(options.sequence, existing ? existing->sequence : std::nullopt,
                         existing ? existing->path : fs::path(),
                         "launchers that installed that release");
}

std::optional<std::string> existing_release_problem(const PublishOptions& options,
                                                    const ExistingRelease& existing, bool signing) {
  const auto& manifest = existing.manifest;
  if (manifest.project != options.project || manifest.channel != options.channel) {
    return existing.path.string() + " is the manifest of project " + manifest.project +
           ", channel " + manifest.channel + ", not " + options.project + " " + options.channel +
           ": publish into another folder, or give another --manifest-name";
  }
  if (existing.is_signed && !signing && !options.allow_unsigned) {
    return existing.path.string() +
           " is signed: without --sign-key its signatures would be dropped, and launchers "
           "with release keys would refuse the release; give --sign-key, or --unsigned to "
           "publish unsigned all the same";
  }
  return std::nullopt;
}

std::optional<std::string> archive_problem(const PublishOptions& options,
                                           const std::optional<ExistingRelease>& existing,
                                           const fs::path& manifest_path,
                                           const std::string& archive_name,
                                           const std::string& sha256) {
  // The same bytes under the same version and build id pass, so a publish can be repeated.
  // --replace-archive lifts this check only; the one on neighbouring manifests below still
  // applies.
  if (existing && existing->manifest.client.mac && !options.replace_archive &&
      existing->manifest.latest_version == options.version &&
      existing->manifest.build_id == options.build_id &&
      existing->manifest.client.mac->sha256 != sha256) {
    return options.project + " " + options.version + " build " + options.build_id +
           " is published in " + existing->path.string() +
           " with other bytes: players who installed it would never get these; give a new "
           "--build-id, or --replace-archive to replace its archive all the same";
  }
  for (const auto& neighbour : read_neighbour_releases(manifest_path)) {
    const auto& mac = neighbour.manifest.client.mac;
    // The leading "/builds/" makes the whole file name count: "Game.zip" does not match an address
    // ending in "/builds/MyGame.zip". A neighbour with the same digest is no obstacle, so channels
    // can share one archive.
    if (mac && mac->download_url.ends_with("/builds/" + percent_encode(archive_name)) &&
        mac->sha256 != sha256) {
      return neighbour.path.string() + " (" + neighbour.manifest.channel + ") names builds/" +
             archive_name +
             " with other bytes; replacing it would break that channel: give another --version";
    }
  }
  return std::nullopt;
}

}  // namespace tavon::release
