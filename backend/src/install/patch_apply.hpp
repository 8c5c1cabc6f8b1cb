#pragma once
// Applying a patch: the new build made in an empty folder out of the old build and the
// patch, every file checked. The old build is only read: files taken from it whole are
// cloned where the file system can, else hard-linked where the new build's mode and time
// are the old file's (the old build is removed once the new one is in place, and nothing
// writes to either before), else copied. Every old file read is checked against the digest
// the patch states for it, every file made against its own.
//
// A patch is outside input: its paths are refused as an archive's would be (absolute,
// "..", twins, a way through a link), its sizes are checked before anything is allocated,
// and nothing is written outside the folder.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "error.hpp"
#include "install/patch_format.hpp"

namespace tavon {

// Which builds the patch must join: anything else is refused before a byte is written.
struct PatchEnds {
  std::string from_version;
  std::string from_build_id;
  std::string to_version;
  std::string to_build_id;
};

struct PatchHooks {
  // Runs once the header is read and checked, before anything is written: the room check.
  std::function<Result<void>(const patch::Header&)> before_writing;
  // The bytes of the new build's files made so far, of header.build_bytes.
  std::function<void(std::uint64_t done, std::uint64_t total)> progress;
};

// Makes the new build in `staging` (an existing, empty folder). Folders get their modes and
// times last. Fails with an "install: " error naming what was wrong, or an "io: " error;
// `staging` then holds a part of the build, for the caller to remove.
Result<patch::Header> apply_patch(const std::filesystem::path& patch_file,
                                  const std::filesystem::path& old_build,
                                  const std::filesystem::path& staging, const PatchEnds& ends,
                                  const PatchHooks& hooks = {});

}  // namespace tavon
