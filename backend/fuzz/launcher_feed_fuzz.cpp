// The launcher's own update feed as a server sends it: any text is decoded or refused, and
// the versions it names are ordered against the launcher's own, or refused.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "update/launcher_feed.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto document = tavon::parse_json(text)) {
    if (auto feed = tavon::decode_launcher_feed(*document)) {
      (void)tavon::compare_versions(feed->version, "0.0.9");
      (void)tavon::compare_system_versions(feed->minimum_system_version, "12.6.1");
    }
  }
  // The same text as a version, against itself and another.
  (void)tavon::compare_versions(text, text);
  (void)tavon::compare_versions(text, "1.0.0-rc.1");
  (void)tavon::compare_system_versions(text, "12.0");
  return 0;
}
