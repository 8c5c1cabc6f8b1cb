#include "verify.hpp"

#include <iostream>

#include "files.hpp"
#include "install/records.hpp"
#include "install/signature.hpp"
#include "release_patches.hpp"
#include "text.hpp"
#include "time.hpp"

namespace tavon::release {
namespace {

// The time left as days and hours, as a person plans a re-sign.
std::string time_left(Timestamp until, Timestamp now) {
  using namespace std::chrono;
  if (until < now) return "passed";
  auto hours_left = duration_cast<hours>(until - now).count();
  return "in " + std::to_string(hours_left / 24) + " days " + std::to_string(hours_left % 24) +
         " hours";
}

// The launcher's own checks, in its order: the signature and freshness, then the fields.
Result<SignedRelease> launcher_verdict(const Json& manifest, std::span<const ReleaseKey> keys,
                                       Timestamp now, std::uint64_t accepted) {
  auto release = TRY(check_signed_release(manifest, keys, now, accepted));
  if (auto decoded = decode_manifest(manifest); !decoded) {
    return fail(JsonFailure{std::move(decoded).error(), std::nullopt});
  }
  return release;
}

Result<Json> read_json_file(const std::filesystem::path& path) {
  auto text = TRY(read_file(path));
  auto json = parse_json(text);
  if (!json) return fail(std::move(json).error());
  return std::move(*json);
}

std::expected<ReleaseKey, std::string> read_release_key(const std::filesystem::path& path) {
  auto text = read_file(path);
  if (!text) return std::unexpected(text.error().display());
  return parse_release_key(*text);
}

}  // namespace

int verify_release_file(const VerifyOptions& options) {
  std::vector<ReleaseKey> keys;
  for (const auto& path : options.release_keys) {
    auto key = read_release_key(path);
    if (!key) {
      std::cerr << "tavon-publish verify: cannot use the release key " << path.string() << ": "
                << key.error() << "\n";
      return 2;
    }
    keys.push_back(std::move(*key));
  }
  auto manifest = read_json_file(options.manifest);
  if (!manifest) {
    std::cerr << "tavon-publish verify: cannot read " << options.manifest.string() << ": "
              << manifest.error().display() << "\n";
    return 2;
  }

  auto now = now_utc();
  auto verdict = launcher_verdict(*manifest, keys, now, options.accepted);
  std::cout << "verdict   " << (verdict ? "accepted" : "refused: " + verdict.error().display())
            << "\n";
  if (auto decoded = decode_manifest(*manifest)) {
    std::cout << "release   " << decoded->project << " " << decoded->channel << " "
              << decoded->latest_version << ", build " << decoded->build_id << "\n";
  }
  std::string signers;
  if (auto list = manifest->find("signatures"); list != manifest->end() && list->is_array()) {
    for (const auto& entry : *list) {
      auto id = entry.is_object() ? entry.find("keyid") : entry.end();
      if (id != entry.end() && id->is_string()) signers += " " + id->get<std::string>();
    }
  }
  std::cout << "signed by" << (signers.empty() ? " nobody" : signers) << "\n";
  // Each key alone: a launcher that holds only that one, as during a rotation.
  for (std::size_t i = 0; i < keys.size(); ++i) {
    auto alone = launcher_verdict(*manifest, std::span(&keys[i], 1), now, options.accepted);
    std::cout << "key       " << keys[i].id << " (" << options.release_keys[i].string()
              << "): " << (alone ? "accepted" : "refused: " + alone.error().display()) << "\n";
  }
  if (auto sequence = manifest->find("sequence"); sequence != manifest->end()) {
    std::cout << "sequence  " << sequence->dump() << "\n";
  }
  if (auto expires = manifest->find("expiresAt"); expires != manifest->end()) {
    auto at = expires->is_string() ? parse_rfc3339(expires->get<std::string>()) : std::nullopt;
    std::cout << "expires   "
              << (expires->is_string() ? expires->get<std::string>() : expires->dump())
              << (at ? " (" + time_left(*at, now) + ")" : "") << "\n";
  }
  bool patches_sound = true;
  if (auto decoded = decode_manifest(*manifest); decoded && decoded->client.mac) {
    for (const auto& patch : decoded->client.mac->patches) {
      std::cout << "patch     from " << patch.from << " (" << patch.from_build_id << "): ";
      auto file = release_file_beside(options.manifest, patch.url);
      if (!file) {
        std::cout << "not in this release folder, not checked (" << patch.url << ")\n";
        continue;
      }
      auto digest = digest_of(*file);
      std::error_code error;
      auto size = std::filesystem::file_size(*file, error);
      if (!digest) {
        std::cout << "cannot read " << file->string() << ": " << digest.error().display() << "\n";
      } else if (error || size != patch.size_bytes) {
        std::cout << file->string() << " has " << size << " bytes, the manifest says "
                  << patch.size_bytes << "\n";
      } else if (!equals_ignoring_case(*digest, patch.sha256)) {
        std::cout << file->string() << " has the SHA-256 " << *digest << ", the manifest says "
                  << patch.sha256 << "\n";
      } else {
        std::cout << "ok, " << file->string() << "\n";
        continue;
      }
      patches_sound = false;
    }
  }
  return verdict && patches_sound ? 0 : 1;
}

}  // namespace tavon::release
