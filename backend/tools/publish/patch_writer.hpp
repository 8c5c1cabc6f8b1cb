#pragma once
// Writes a patch (docs/patch-format.md) that makes the new build out of an old one: files
// whose bytes the old build has are taken from it whole (at any path), changed files are
// zstd frames decoded against the most similar old file (its own path, else a file of the
// same name elsewhere), new files are compressed on their own.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "build_tree.hpp"
#include "error.hpp"
#include "install/patch_apply.hpp"

namespace tavon::release {

// A file of a build with its digest, as the patch states it.
struct HashedEntry {
  BuildEntry entry;
  std::string sha256;  // files only
};

// Lists and hashes a build folder (both cores).
Result<std::vector<HashedEntry>> hash_build(const std::filesystem::path& root);
Result<std::vector<HashedEntry>> hash_entries(std::vector<BuildEntry> entries);

struct WrittenPatch {
  std::uint64_t size_bytes = 0;
  std::uint64_t written_bytes = 0;  // the bytes of the new build's files it writes
  std::string sha256;
};

// Writes the patch from `old_build` to `new_build` into the file `out` (created; its
// folder must exist). `scratch` is an empty folder for the frames while they are made.
Result<WrittenPatch> write_patch(const std::vector<HashedEntry>& old_build,
                                 const std::vector<HashedEntry>& new_build, const PatchEnds& ends,
                                 const std::filesystem::path& out,
                                 const std::filesystem::path& scratch);

}  // namespace tavon::release
