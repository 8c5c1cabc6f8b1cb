#pragma once
// The launcher page's primary decision (Install, Update, Play, unsupported, or Retry when
// the manifest is refused), made from the manifest as fetched, the install state as
// `read_install_state` answers it, the platform key and the refusal `verify_manifest`
// answers, with the page's own rules.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json.hpp"

namespace tavon::cli {

enum class OfferKind { Unsupported, Install, Update, Play, Retry };

struct Offer {
  OfferKind kind = OfferKind::Unsupported;
  std::string installed_version;  // Update only
  std::string latest_version;     // Update only
  // Why the manifest offers nothing to install: Play of the installed build, or Retry.
  std::optional<std::string> refusal = {};
  // Update only: what it downloads, a patch listed for the installed build or the archive.
  std::optional<std::uint64_t> patch_bytes = {};
  std::uint64_t archive_bytes = 0;

  bool operator==(const Offer&) const = default;
};

// `manifest` is the raw fetched JSON and may lack any field; `install` is null when
// nothing is installed; `refusal` is the verdict's refusal, none when the manifest is
// accepted. A refused manifest decides nothing: its content is not the studio's.
Offer decide_offer(const Json& manifest, const Json& install, std::string_view platform,
                   const std::optional<std::string>& refusal);

// "Install", "Update 1.0.0 → 1.1.0" (with "(patch 12.3 MB of 1.00 GB)" when a patch serves
// it), "Play", "Unsupported (no build for {platform})",
// "Play (no update: the manifest is refused)" or
// "Retry (nothing to install: the manifest is refused)".
std::string describe_offer(const Offer& offer, std::string_view platform);

// What an Update downloads, as the JSON forms say it: {"kind": "patch" or "archive",
// "sizeBytes", "archiveSizeBytes"}; null for any other offer.
Json download_of(const Offer& offer);

// A manifest or state field as the page would print it: strings as they are, other
// values as JSON, "—" when missing or null.
std::string field_text(const Json& object, std::string_view key);

}  // namespace tavon::cli
