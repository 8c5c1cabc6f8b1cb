// The record of what an install unpacked, as read back from the application-data folder:
// any text is refused or decoded, and what is decoded writes out to a text that decodes to
// the same record, so that a record never reads back as another one.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "install/unpack_record.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto record =
      tavon::decode_unpack_record(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!record) return 0;
  auto again = tavon::decode_unpack_record(tavon::encode_unpack_record(*record));
  if (!again || *again != *record) {
    std::fprintf(stderr, "unpack_record_fuzz: a record changes when written and read\n");
    std::abort();
  }
  return 0;
}
