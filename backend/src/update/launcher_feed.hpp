#pragma once
// The launcher's own update feed (launcher/feed.json in a release folder): the newest
// launcher, signed like a release manifest (install/signature.hpp) with a sequence of its
// own. The studio's tavon-publish writes it; the launcher reads it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json.hpp"

namespace tavon {

// The file in the application-data folder that holds the highest feed sequence accepted.
inline constexpr const char* kLauncherFeedSequenceFileName = "launcher-feed-sequence";

struct LauncherFeed {
  std::string product;   // the launcher's product name ("Tavon")
  std::string platform;  // the platform key the app runs on ("mac", "other")
  std::string version;
  std::string download_url;  // a zip holding the app (one folder, or the .app bundle)
  std::string sha256;
  std::uint64_t size_bytes = 0;
  // The oldest system the app runs on ("12.0"; "0": any).
  std::string minimum_system_version;
};

// The feed's own members; its envelope (expiresAt, sequence, signatures) is checked apart.
Decoded<LauncherFeed> decode_launcher_feed(const Json& value);
// The feed's members only, for the studio's side to sign.
Json encode_launcher_feed(const LauncherFeed& feed);

// Orders two versions "MAJOR.MINOR.PATCH[-PRE][+BUILD]" (digits only in the three numbers;
// a pre-release before its release; build text ignored): negative, zero or positive as `a`
// is older, the same or newer; none when either is not such a version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// Orders dotted system versions ("12.0.1" against "12"), missing parts counting as 0; none
// when either holds something other than digits and dots.
std::optional<int> compare_system_versions(std::string_view a, std::string_view b);

}  // namespace tavon
