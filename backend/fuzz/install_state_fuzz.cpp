// "launcher.json" as read back from disk: any text is refused or decoded, and what is
// decoded writes out to a text that decodes to the same record.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "install/records.hpp"

namespace {

[[noreturn]] void fail(const char* why) {
  std::fprintf(stderr, "install_state_fuzz: %s\n", why);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto document = tavon::parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!document) return 0;
  auto state = tavon::decode_install_state(*document);
  if (!state) return 0;
  auto encoded = tavon::encode_install_state(*state);
  auto text = tavon::dump_pretty(encoded);
  if (!text) return 0;  // an install path that is not UTF-8 cannot be written
  auto reread = tavon::parse_json(*text);
  if (!reread) fail("a written record is not JSON");
  auto again = tavon::decode_install_state(*reread);
  if (!again) fail(("a written record does not decode: " + again.error()).c_str());
  if (tavon::encode_install_state(*again) != encoded)
    fail("a record changes when written and read");
  return 0;
}
