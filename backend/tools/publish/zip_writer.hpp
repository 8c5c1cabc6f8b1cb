#pragma once
// Packs build entries into a zip archive, hashing the bytes as they are written.

#include <cstdint>
#include <string>
#include <vector>

#include "build_tree.hpp"
#include "error.hpp"

namespace tavon::release {

struct WrittenArchive {
  std::string sha256;  // 64 lowercase hexadecimal digits
  std::uint64_t size_bytes = 0;
};

// Writes the zip to the open file descriptor `fd`. Entries carry Unix modes, so
// executable bits and symbolic links come back when the archive is unpacked.
Result<WrittenArchive> write_zip(int fd, const std::vector<BuildEntry>& entries);

}  // namespace tavon::release
