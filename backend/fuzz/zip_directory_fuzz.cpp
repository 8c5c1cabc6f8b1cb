// A zip archive's central directory, as the launcher reads it before unpacking: any bytes
// give either a list of entries or a reason, and the names then go through the twin and
// safety rules. Every name handed back must lie inside the input.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "install/entry_names.hpp"
#include "install/zip_directory.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto bytes = std::as_bytes(std::span(data, size));
  auto entries = tavon::read_zip_directory(bytes);
  if (!entries) return 0;
  std::size_t name_bytes = 0;
  std::vector<std::string> names;
  for (const auto& entry : *entries) {
    name_bytes += entry.name.size() + 46;  // each name follows a header of its own
    names.push_back(entry.name);
  }
  if (name_bytes > size) {
    std::fprintf(stderr, "zip_directory_fuzz: entries claim more bytes than the input has\n");
    std::abort();
  }
  (void)tavon::entry_name_problem(names);
  return 0;
}
