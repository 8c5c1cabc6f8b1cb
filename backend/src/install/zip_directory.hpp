#pragma once
// Reading a zip archive's central directory, and the local header of each entry: the list
// of entries as the archive itself declares them, without unpacking anything. Needs nothing but the C library, so the same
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

// An Info-ZIP Unicode Path extra field (0x7075) holds a version byte, the CRC-32 of its
// header's name and a UTF-8 name that unpackers may write instead of the header's own. Each
// field is given as its name, or none when the field is too short to hold one.
using ZipUnicodePaths = std::vector<std::optional<std::string>>;

// What an entry's local header says of its name. Unpackers read the local header again
// when they unpack the entry, and may write the name they find there.
struct ZipLocalHeader {
  std::string name;
  ZipUnicodePaths unicode_paths;
};

struct ZipDirectoryEntry {
  std::string name;                        // the bytes of the stored name, unchanged
  bool utf8 = false;                       // the writer marked the name as UTF-8 (flag bit 11)
  std::optional<std::uint32_t> unix_mode;  // st_mode, when a Unix writer stored one
  std::uint64_t size = 0;                  // the unpacked size the directory states
  ZipUnicodePaths unicode_paths;           // the central header's Unicode Path fields
  std::uint64_t local_offset = 0;          // where its local header should be
};

// The entries of the zip held in `bytes`, in central directory order.
std::expected<std::vector<ZipDirectoryEntry>, std::string> read_zip_directory(
    std::span<const std::byte> bytes);

// The local header of one of those entries, or why there is none at its place. Read one
// at a time: entries may share a header, so all of them together could claim far more
// memory than the archive has bytes.
std::expected<ZipLocalHeader, std::string> read_zip_local_header(std::span<const std::byte> bytes,
                                                                 const ZipDirectoryEntry& entry);

// The same for the zip in the open file `fd`, read with pread (the file position is left
// alone).
std::expected<std::vector<ZipDirectoryEntry>, std::string> read_zip_directory(int fd);
std::expected<ZipLocalHeader, std::string> read_zip_local_header(int fd,
                                                                 const ZipDirectoryEntry& entry);

}  // namespace tavon
