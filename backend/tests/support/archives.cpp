/*
 * Builds zip archives for tests in three ways and computes SHA-256 digests. zip_folder runs the
 * zip tool over a real folder, write_zip has libarchive write entries with chosen names and types,
 * and stored_zip lays out the headers itself, so that the local and central ones can contradict
 * each other. That last way uses Bytes for the fields and crc32 for the checksums.
 * unicode_path_field makes bytes that a StoredEntry can carry as an extra field.
 */
#include "support/archives.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "support/fixtures.hpp"
#include "text.hpp"

namespace tavon::test {

std::string zip_folder(const std::filesystem::path& folder, const std::filesystem::path& zip_path) {
  // Entry names become relative to the folder because zip runs inside it. For the same reason
  // zip_path must be absolute, and neither path may contain a single quote.
  std::string command =
      "cd '" + folder.string() + "' && zip -q -r -y '" + zip_path.string() + "' .";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("zip failed: " + command);
  return read_text(zip_path);
}

void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
  std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(),
                                                                 archive_write_free);
  archive_write_set_format_zip(writer.get());
  if (archive_write_open_filename(writer.get(), path.c_str()) != ARCHIVE_OK) {
    throw std::runtime_error(archive_error_string(writer.get()));
  }
  for (const auto& item : entries) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                        archive_entry_free);
    archive_entry_set_pathname(entry.get(), item.name.c_str());
    archive_entry_set_perm(entry.get(), item.mode);
    switch (item.type) {
      case ZipEntry::Type::File:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        // The size belongs to the header, so it is set before archive_write_header.
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(item.content.size()));
        break;
      case ZipEntry::Type::Folder:
        archive_entry_set_filetype(entry.get(), AE_IFDIR);
        break;
      case ZipEntry::Type::Link:
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        archive_entry_set_symlink(entry.get(), item.content.c_str());
        break;
    }
    archive_write_header(writer.get(), entry.get());
    // Only files have a body; a link's content has already gone out as its target.
    if (item.type == ZipEntry::Type::File) {
      archive_write_data(writer.get(), item.content.data(), item.content.size());
    }
  }
  archive_write_close(writer.get());
}

namespace {

// Bitwise CRC-32 in the reflected form that zip uses. 0 - (crc & 1) is all ones when the low bit
// is set and zero otherwise, so the constant is mixed in without a branch. Empty input gives 0.
std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t crc = 0xffffffff;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320 & (0 - (crc & 1)));
  }
  return ~crc;
}

// Little-endian fields, as a zip stores them.
struct Bytes {
  std::string out;
  Bytes& u16(std::uint64_t value) { return put(value, 2); }
  Bytes& u32(std::uint64_t value) { return put(value, 4); }
  Bytes& u64(std::uint64_t value) { return put(value, 8); }
  Bytes& text(std::string_view value) {
    out += value;
    return *this;
  }
  // Appends the low byte first: put(0x7075, 2) adds 75 and then 70. Bits beyond the given size are
  // dropped.
  Bytes& put(std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) out += static_cast<char>(value >> (8 * i));
    return *this;
  }
};

}  // namespace

std::string stored_zip(const std::vector<StoredEntry>& entries) {
  constexpr std::uint32_t kUtf8Flag = 1u << 11;
  // All ones in a 32-bit field sends the reader to the zip64 extra field for the real value.
  constexpr std::uint64_t kMarker = 0xffffffff;
  Bytes file;
  Bytes directory;
  for (const auto& entry : entries) {
    // Taken before the local header is appended, so it is where that header starts. An entry with
    // a one-byte name and one byte of content takes 30 + 1 + 1 bytes, which puts the next one at
    // 32.
    std::uint64_t offset = file.out.size();
    std::string local_name = entry.local_name.value_or(entry.name);
    std::uint32_t crc = crc32(entry.content);
    std::uint64_t size = entry.content.size();
    // Method 0 means stored, so packed and unpacked size are equal. The local header gets the true
    // size even when stated_size is set.
    file.u32(0x04034b50).u16(10).u16(kUtf8Flag).u16(0).u32(0).u32(crc).u32(size).u32(size);
    file.u16(local_name.size()).u16(entry.local_extra.size());
    file.text(local_name).text(entry.local_extra).text(entry.content);

    std::uint64_t stated = entry.stated_size.value_or(size);
    std::uint64_t local_offset = entry.local_offset.value_or(offset);
    std::string extra = entry.central_extra;
    if (entry.zip64) {
      // The format fixes the order: unpacked size, packed size, offset, at 8 bytes each, hence 24.
      extra = Bytes().u16(0x0001).u16(24).u64(stated).u64(size).u64(local_offset).out + extra;
    }
    // Made on Unix (3), so the mode is taken: a regular file, rw-r--r--.
    directory.u32(0x02014b50).u16(0x031e).u16(10).u16(kUtf8Flag).u16(0).u32(0).u32(crc);
    directory.u32(entry.zip64 ? kMarker : size).u32(entry.zip64 ? kMarker : stated);
    directory.u16(entry.name.size()).u16(extra.size()).u16(0).u16(0).u16(0);
    // The Unix mode sits in the upper 16 bits of the external attributes.
    directory.u32(0100644u << 16).u32(entry.zip64 ? kMarker : local_offset);
    directory.text(entry.name).text(extra);
  }
  std::uint64_t directory_offset = file.out.size();
  file.text(directory.out);
  file.u32(0x06054b50).u16(0).u16(0).u16(entries.size()).u16(entries.size());
  file.u32(directory.out.size()).u32(directory_offset).u16(0);
  return file.out;
}

std::string unicode_path_field(std::string_view name, std::string_view header_name) {
  // The 5 counts the version byte and the four CRC bytes, so a three-byte name gives a length of
  // 8. The CRC covers the header's own name, which ties the field to that name.
  return Bytes().u16(0x7075).u16(5 + name.size()).put(1, 1).u32(crc32(header_name)).text(name).out;
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  // Only the first length bytes are filled, 32 for SHA-256, which gives 64 hex digits.
  return to_hex(std::span(digest, length));
}

}  // namespace tavon::test
