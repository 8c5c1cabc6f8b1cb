// The names of a zip archive as the launcher checks them before unpacking: its central
// directory against each entry's local header and the Unicode Path fields of both, then
// the twin and safety rules. Any bytes give a problem or none, reading only inside the
// input; an archive that passes names every entry alike in every header.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "install/entry_names.hpp"
#include "install/zip_directory.hpp"

namespace {

[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "zip_names_fuzz: %s\n", what);
  std::abort();
}

bool all_name(const tavon::ZipUnicodePaths& paths, const std::string& name) {
  for (const auto& path : paths) {
    if (!path || *path != name) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto bytes = std::as_bytes(std::span(data, size));
  auto entries = tavon::read_zip_directory(bytes);
  if (!entries) return 0;
  auto local_header_of = [&](const tavon::ZipDirectoryEntry& entry) {
    auto local = tavon::read_zip_local_header(bytes, entry);
    if (local && local->name.size() > size) fault("a local name longer than the input");
    return local;
  };
  if (tavon::archive_name_problem(*entries, local_header_of)) return 0;
  for (const auto& entry : *entries) {
    auto local = local_header_of(entry);
    if (!local || local->name != entry.name || !all_name(local->unicode_paths, entry.name) ||
        !all_name(entry.unicode_paths, entry.name)) {
      fault("an entry named otherwise by one of its headers passed");
    }
  }
  return 0;
}
