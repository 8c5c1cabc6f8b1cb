/*
 * Parses zip structures from raw bytes, finding the central directory by working backwards from
 * the end of the archive. Both public overloads wrap their input in a Source, over memory or over
 * a descriptor, and the parsing code below sees only that. A directory read goes from the end
 * record, through a zip64 record if there is one, to the central headers, and yields entries that
 * own copies of their names. Local headers are fetched separately, by the offset an entry carries,
 * so the same archive must still be available then. Failures travel up as text in std::unexpected.
 */
#include "install/zip_directory.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>

namespace tavon {
namespace {

using Failure = std::unexpected<std::string>;

// Signatures are written as u32 returns them from little-endian bytes: the end record starts with
// 50 4b 05 06 in the file, which reads as 0x06054b50.
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;

// The sizes of the records cover their fixed parts only; names, extra areas and comments follow
// and are measured by 16-bit lengths, hence the 0xffff limit on a comment.
constexpr std::uint64_t kEndSize = 22;
constexpr std::uint64_t kMaxCommentSize = 0xffff;
constexpr std::uint64_t kZip64LocatorSize = 20;
constexpr std::uint64_t kZip64EndSize = 56;
constexpr std::uint64_t kCentralHeaderSize = 46;
constexpr std::uint64_t kLocalHeaderSize = 30;
constexpr std::uint16_t kZip64Field = 0x0001;
constexpr std::uint16_t kUnicodePathField = 0x7075;
constexpr std::uint64_t kUnicodePathPrefix = 5;  // version byte and CRC-32 before the name
constexpr std::uint32_t kZip64Marker = 0xffffffff;
constexpr unsigned kMadeOnUnix = 3;
constexpr std::uint16_t kUtf8Flag = 1u << 11;

// Random access to the archive's bytes: read_at fills the whole span or fails.
struct Source {
  std::uint64_t size = 0;
  // Does no bounds check of its own in either implementation, so calls must go through read().
  std::function<bool(std::uint64_t offset, std::span<std::byte> into)> read_at;

  // Reads [offset, offset + into.size()) after checking that it lies inside the file.
  bool read(std::uint64_t offset, std::span<std::byte> into) const {
    // Comparing the offset first keeps the subtraction from wrapping, and avoiding offset +
    // into.size() keeps a huge offset from overflowing. With a size of 100, ten bytes at offset 90
    // pass and eleven are refused.
    if (offset > size || into.size() > size - offset) return false;
    return read_at(offset, into);
  }
};

// Assembles the value byte by byte, so neither the host's byte order nor the alignment of the
// pointer matters. The caller must have two readable bytes there.
std::uint16_t u16(const std::byte* at) {
  return static_cast<std::uint16_t>(std::to_integer<unsigned>(at[0]) |
                                    std::to_integer<unsigned>(at[1]) << 8);
}
std::uint32_t u32(const std::byte* at) {
  // The upper half is widened before the shift; left as a 16-bit value it would be promoted to
  // int, and a large one would not fit after shifting.
  return static_cast<std::uint32_t>(u16(at)) | static_cast<std::uint32_t>(u16(at + 2)) << 16;
}
std::uint64_t u64(const std::byte* at) {
  return static_cast<std::uint64_t>(u32(at)) | static_cast<std::uint64_t>(u32(at + 4)) << 32;
}

struct Directory {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t entries = 0;
  std::uint64_t end = 0;  // where the directory must end: the first end record
};

// The end-of-central-directory record nearest the end of the file whose comment fits in
// the file.
std::expected<std::uint64_t, std::string> find_end_record(const Source& source) {
  if (source.size < kEndSize) return Failure("too short to be a zip archive");
  // The record can start no further back than its own 22 bytes plus the longest comment, so at
  // most 65557 bytes are searched.
  std::uint64_t tail_size = std::min(source.size, kEndSize + kMaxCommentSize);
  std::vector<std::byte> tail(tail_size);
  std::uint64_t tail_start = source.size - tail_size;
  if (!source.read(tail_start, tail)) return Failure("cannot read the end of the archive");
  // Tries the last possible position first and ends with 0; the decrement inside the condition
  // lets the unsigned counter stop there without wrapping. For a 100-byte file the positions run
  // from 78 down to 0.
  for (std::uint64_t at = tail_size - kEndSize + 1; at-- > 0;) {
    const std::byte* record = tail.data() + at;
    if (u32(record) != kEndSignature) continue;
    // The signature bytes may also occur inside a comment or other data, so a match counts only if
    // its stated comment fits. The tail reaches the end of the file, so tail_size stands for that
    // end; bytes after the comment are tolerated.
    if (at + kEndSize + u16(record + 20) <= tail_size) return tail_start + at;
  }
  return Failure("no end of central directory record");
}

std::expected<Directory, std::string> locate_directory(const Source& source) {
  auto end_offset = find_end_record(source);
  if (!end_offset) return Failure(end_offset.error());
  std::array<std::byte, kEndSize> end{};
  if (!source.read(*end_offset, end)) return Failure("cannot read the end record");
  // This disk, the disk where the directory starts, and the entry counts for this disk and for all
  // disks: a single-file archive has zeros and equal counts.
  if (u16(&end[4]) != 0 || u16(&end[6]) != 0 || u16(&end[8]) != u16(&end[10])) {
    return Failure("archives split over several disks are not supported");
  }
  Directory directory{u32(&end[16]), u32(&end[12]), u16(&end[10]), *end_offset};

  // A zip64 locator right before the end record takes over all three figures.
  if (*end_offset >= kZip64LocatorSize) {
    std::array<std::byte, kZip64LocatorSize> locator{};
    std::uint64_t locator_offset = *end_offset - kZip64LocatorSize;
    if (!source.read(locator_offset, locator)) return Failure("cannot read the zip64 locator");
    if (u32(&locator[0]) == kZip64LocatorSignature) {
      if (u32(&locator[4]) != 0 || u32(&locator[16]) > 1) {
        return Failure("archives split over several disks are not supported");
      }
      // The position comes from the archive. The record's 56 fixed bytes must fit before the
      // locator: with the locator at 1000, a record at 944 is accepted and one at 945 refused.
      std::uint64_t record_offset = u64(&locator[8]);
      if (record_offset > locator_offset || locator_offset - record_offset < kZip64EndSize) {
        return Failure("the zip64 end record is out of place");
      }
      std::array<std::byte, kZip64EndSize> record{};
      if (!source.read(record_offset, record) || u32(&record[0]) != kZip64EndSignature) {
        return Failure("no zip64 end of central directory record");
      }
      if (u32(&record[16]) != 0 || u32(&record[20]) != 0 || u64(&record[24]) != u64(&record[32])) {
        return Failure("archives split over several disks are not supported");
      }
      // The limit moves back too: the directory has to lie before the zip64 record, not merely
      // before the ordinary end record.
      directory = {u64(&record[48]), u64(&record[40]), u64(&record[32]), record_offset};
    }
  }
  // Once this holds, offset + size cannot overflow and stays within the file, which read_entries
  // relies on when it computes its stop.
  if (directory.offset > directory.end || directory.size > directory.end - directory.offset) {
    return Failure("the central directory lies outside the archive");
  }
  return directory;
}

std::string_view as_text(std::span<const std::byte> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The fields of an extra area, in order, each as its id and data. A field whose stated
// size runs past the area is given as far as it goes: some unpackers read it so.
void for_each_field(std::span<const std::byte> extra,
                    const std::function<void(std::uint16_t, std::span<const std::byte>)>& visit) {
  constexpr std::size_t kFieldHeaderSize = 4;
  // Each pass consumes at least the four header bytes, so the loop ends even on fields of size 0.
  // One to three bytes left over are ignored. If ten bytes remain and the field claims 20, the
  // visitor gets the six that are there and the walk is over.
  while (extra.size() >= kFieldHeaderSize) {
    std::size_t size =
        std::min<std::size_t>(u16(extra.data() + 2), extra.size() - kFieldHeaderSize);
    visit(u16(extra.data()), extra.subspan(kFieldHeaderSize, size));
    extra = extra.subspan(kFieldHeaderSize + size);
  }
}

ZipUnicodePaths unicode_paths_in(std::span<const std::byte> extra) {
  ZipUnicodePaths paths;
  for_each_field(extra, [&](std::uint16_t id, std::span<const std::byte> data) {
    if (id != kUnicodePathField) return;
    // Five bytes exactly give an empty name, which is different from the "none" recorded for a
    // shorter field. The version byte and CRC-32 are skipped without being checked.
    if (data.size() < kUnicodePathPrefix) {
      paths.emplace_back();
    } else {
      paths.emplace_back(std::string(as_text(data.subspan(kUnicodePathPrefix))));
    }
  });
  return paths;
}

// The central header's 32-bit unpacked size and local header offset, or their zip64
// values where the header says so (0xffffffff) and its zip64 field holds them. The field
// lists, in this order, only the figures whose 32-bit value is the marker.
struct Placement {
  std::uint64_t size = 0;
  std::uint64_t local_offset = 0;
};

Placement placement_of(const std::byte* header, std::span<const std::byte> extra) {
  Placement placement{u32(header + 24), u32(header + 42)};
  // The flags are taken before any value is replaced, because they decide which figures the zip64
  // field contains.
  bool wide_size = placement.size == kZip64Marker;
  bool wide_compressed = u32(header + 20) == kZip64Marker;
  bool wide_offset = placement.local_offset == kZip64Marker;
  bool seen = false;
  for_each_field(extra, [&](std::uint16_t id, std::span<const std::byte> data) {
    // Only the first zip64 field counts; a later one cannot override it.
    if (id != kZip64Field || seen) return;
    seen = true;
    auto take = [&](bool wide, std::uint64_t& value) {
      // A figure that is not wide takes no bytes from the field. If the field is too short, the
      // value keeps the 32-bit marker.
      if (!wide || data.size() < 8) return;
      value = u64(data.data());
      data = data.subspan(8);
    };
    // The compressed size is read only to step over it. If all three figures are marked, the
    // offset sits at bytes 16 to 23 of the field; if only the offset is, at bytes 0 to 7.
    std::uint64_t compressed = 0;
    take(wide_size, placement.size);
    take(wide_compressed, compressed);
    take(wide_offset, placement.local_offset);
  });
  return placement;
}

// The header is read as carefully as the directory: its place and lengths are checked
// against the file before anything is read.
std::expected<ZipLocalHeader, std::string> read_local_header(const Source& source,
                                                             std::uint64_t offset) {
  std::array<std::byte, kLocalHeaderSize> header{};
  if (!source.read(offset, header) || u32(&header[0]) != kLocalHeaderSignature) {
    return Failure("no local header at offset " + std::to_string(offset));
  }
  std::uint64_t name_size = u16(&header[26]);
  std::uint64_t variable = name_size + u16(&header[28]);
  // Cannot overflow: the read above succeeded, so the 30 header bytes at this offset lie inside
  // the file.
  std::uint64_t start = offset + kLocalHeaderSize;
  if (start > source.size || variable > source.size - start) {
    return Failure("the local header runs past the end of the archive");
  }
  // Allocated only after the check against the file size, and bounded anyway by two 16-bit
  // lengths.
  std::vector<std::byte> names(variable);
  if (!source.read(start, names)) return Failure("cannot read the local header");
  auto bytes = std::span<const std::byte>(names);
  return ZipLocalHeader{std::string(as_text(bytes.first(name_size))),
                        unicode_paths_in(bytes.subspan(name_size))};
}

std::expected<std::vector<ZipDirectoryEntry>, std::string> read_entries(const Source& source) {
  auto directory = locate_directory(source);
  if (!directory) return Failure(directory.error());
  // The count is the archive's claim; the headers themselves are what is read.
  if (directory->entries > directory->size / kCentralHeaderSize) {
    return Failure("the central directory is too small for its entry count");
  }
  std::vector<ZipDirectoryEntry> entries;
  entries.reserve(directory->entries);
  std::uint64_t at = directory->offset;
  const std::uint64_t stop = directory->offset + directory->size;
  std::array<std::byte, kCentralHeaderSize> header{};
  std::vector<std::byte> variable_part;
  for (std::uint64_t index = 0; index < directory->entries; ++index) {
    // The position never passes stop, so the subtraction cannot wrap. The order matters: the
    // signature is looked at only after the header was read.
    if (stop - at < kCentralHeaderSize || !source.read(at, header) ||
        u32(&header[0]) != kCentralHeaderSignature) {
      return Failure("entry " + std::to_string(index + 1) + " of the central directory is damaged");
    }
    std::uint64_t name_size = u16(&header[28]);
    std::uint64_t extra_size = u16(&header[30]);
    // The entry's comment counts towards the distance to the next header but is never read.
    std::uint64_t variable = name_size + extra_size + u16(&header[32]);
    if (stop - at - kCentralHeaderSize < variable) {
      return Failure("entry " + std::to_string(index + 1) + " runs past the central directory");
    }
    // At most 64 KiB each, and inside the directory, which lies inside the file.
    variable_part.resize(name_size + extra_size);
    if (!source.read(at + kCentralHeaderSize, variable_part)) {
      return Failure("cannot read the name of entry " + std::to_string(index + 1));
    }
    auto bytes = std::span<const std::byte>(variable_part);
    auto extra = bytes.subspan(name_size);
    auto placement = placement_of(header.data(), extra);
    ZipDirectoryEntry entry;
    // Copied out, as variable_part is reused for the next entry.
    entry.name = as_text(bytes.first(name_size));
    entry.utf8 = (u16(&header[8]) & kUtf8Flag) != 0;
    // The high byte of the "made by" field names the writer's system, and only Unix writers put
    // st_mode in the upper half of the external attributes: 0x81a40000 gives 0x81a4, a regular
    // file with mode 0644.
    if (std::to_integer<unsigned>(header[5]) == kMadeOnUnix)
      entry.unix_mode = u32(&header[38]) >> 16;
    entry.size = placement.size;
    entry.unicode_paths = unicode_paths_in(extra);
    // Stored unchecked; read_local_header tests it when the header is wanted.
    entry.local_offset = placement.local_offset;
    entries.push_back(std::move(entry));
    at += kCentralHeaderSize + variable;
  }
  return entries;
}

// Holds a view, not a copy: the bytes must outlive the Source.
Source memory_source(std::span<const std::byte> bytes) {
  return {bytes.size(), [bytes](std::uint64_t offset, std::span<std::byte> into) {
            // An empty span may have a null data pointer, which memcpy must not be given even for
            // zero bytes.
            if (into.empty()) return true;
            std::memcpy(into.data(), bytes.data() + offset, into.size());
            return true;
          }};
}

// The descriptor is borrowed, so the caller keeps it open while the Source is in use and closes
// it. The size is the one at this moment, and a non-regular file is refused because its st_size
// would not be a usable bound.
std::expected<Source, std::string> file_source(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return Failure(std::strerror(errno));
  if (!S_ISREG(info.st_mode)) return Failure("not a regular file");
  return Source{static_cast<std::uint64_t>(info.st_size),
                [fd](std::uint64_t offset, std::span<std::byte> into) {
                  std::size_t done = 0;
                  // pread may deliver less than asked, so it goes on from where it stopped. An
                  // interrupted call is repeated; a return of 0, as when the file has shrunk since
                  // fstat, is a failure.
                  while (done < into.size()) {
                    ssize_t got = ::pread(fd, into.data() + done, into.size() - done,
                                          static_cast<off_t>(offset + done));
                    if (got < 0 && errno == EINTR) continue;
                    if (got <= 0) return false;
                    done += static_cast<std::size_t>(got);
                  }
                  return true;
                }};
}

}  // namespace

std::expected<std::vector<ZipDirectoryEntry>, std::string> read_zip_directory(
    std::span<const std::byte> bytes) {
  return read_entries(memory_source(bytes));
}

std::expected<ZipLocalHeader, std::string> read_zip_local_header(std::span<const std::byte> bytes,
                                                                 const ZipDirectoryEntry& entry) {
  return read_local_header(memory_source(bytes), entry.local_offset);
}

std::expected<std::vector<ZipDirectoryEntry>, std::string> read_zip_directory(int fd) {
  auto source = file_source(fd);
  if (!source) return Failure(source.error());
  return read_entries(*source);
}

std::expected<ZipLocalHeader, std::string> read_zip_local_header(int fd,
                                                                 const ZipDirectoryEntry& entry) {
  auto source = file_source(fd);
  if (!source) return Failure(source.error());
  return read_local_header(*source, entry.local_offset);
}

}  // namespace tavon
