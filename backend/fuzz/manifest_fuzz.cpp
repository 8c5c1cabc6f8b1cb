// The release manifest as the page hands it over: any text is decoded or refused.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "install/records.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto document = tavon::parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (document) (void)tavon::decode_manifest(*document);
  return 0;
}
