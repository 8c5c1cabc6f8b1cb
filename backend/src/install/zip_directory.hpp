#pragma once
// Reading a zip archive's central directory: the list of entries as the archive itself
// declares them, without unpacking anything. Needs nothing but the C library, so the same
// reader serves every platform (macOS has no libarchive headers) and the release tools.
//
// The archive is untrusted input: every offset and length is checked against the file
// before it is used, nothing is allocated from a size the file claims, and an archive that
// does not hold together is refused with a reason rather than read in part.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tavon {

struct ZipDirectoryEntry {
  std::string name;                        // the bytes of the stored name, unchanged
  bool utf8 = false;                       // the writer marked the name as UTF-8 (flag bit 11)
  std::optional<std::uint32_t> unix_mode;  // st_mode, when a Unix writer stored one
};

// The entries of the zip held in `bytes`, in central directory order.
std::expected<std::vector<ZipDirectoryEntry>, std::string> read_zip_directory(
    std::span<const std::byte> bytes);

// The same for the zip in the open file `fd`, read with pread (the file position is left
// alone).
std::expected<std::vector<ZipDirectoryEntry>, std::string> read_zip_directory(int fd);

}  // namespace tavon
