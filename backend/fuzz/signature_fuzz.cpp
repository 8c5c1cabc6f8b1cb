// A manifest's signature member and the canonical form it is checked over: any text is
// canonicalised (and its canonical text canonicalises to itself), checked against a
// built-in key, or refused; the text is also read as a PEM public key.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "canonical_json.hpp"
#include "install/signature.hpp"

namespace {

// The public half of the key that signed the seed manifest (corpus/signature_fuzz/).
constexpr std::string_view kSeedKey =
    "-----BEGIN PUBLIC KEY-----\n"
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEv+8Dz+6Ujvn+3LCYDmNpT7n8q39D\n"
    "hn4xG3YLzdwc+I0WA3Z/41UoJpgkBpMfG6SxBBIJl3CeiBrjvB7TCbAZEQ==\n"
    "-----END PUBLIC KEY-----\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)tavon::parse_release_key(text);
  (void)tavon::decode_base64(text);

  auto document = tavon::parse_json(text);
  if (!document) return 0;
  if (auto canonical = tavon::canonical_json(*document)) {
    auto again = tavon::parse_json(*canonical);
    if (!again || tavon::canonical_json(*again) != canonical) std::abort();
  }
  static const tavon::ReleaseKey key = tavon::parse_release_key(kSeedKey).value();
  (void)tavon::check_signed_release(*document, std::span(&key, 1),
                                    tavon::parse_rfc3339("2030-01-01T00:00:00Z").value(), 1);
  return 0;
}
