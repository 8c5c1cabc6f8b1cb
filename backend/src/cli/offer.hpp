#pragma once
// The launcher page's primary decision (Install, Update, Play or unsupported), made from
// the manifest as fetched, the install state as `read_install_state` answers it and the
// platform key, with the page's own rules.

#include <string>
#include <string_view>

#include "json.hpp"

namespace tavon::cli {

enum class OfferKind { Unsupported, Install, Update, Play };

struct Offer {
  OfferKind kind = OfferKind::Unsupported;
  std::string installed_version;  // Update only
  std::string latest_version;     // Update only

  bool operator==(const Offer&) const = default;
};

// `manifest` is the raw fetched JSON and may lack any field; `install` is null when
// nothing is installed.
Offer decide_offer(const Json& manifest, const Json& install, std::string_view platform);

// "Install", "Update 1.0.0 → 1.1.0", "Play" or "Unsupported (no build for {platform})".
std::string describe_offer(const Offer& offer, std::string_view platform);

// A manifest or state field as the page would print it: strings as they are, other
// values as JSON, "—" when missing or null.
std::string field_text(const Json& object, std::string_view key);

}  // namespace tavon::cli
