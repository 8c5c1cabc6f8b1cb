#pragma once
// Entry names that would land on the same file. A Mac's file system compares names
// ignoring case and Unicode normalisation, so "Data.txt" and "data.txt", or "café.txt"
// written precomposed and decomposed, are one file there; on Linux they are two files.
// Either way the unpacked build would differ from what was published, so an archive holding
// such twins is refused whole.
//
// Two names are twins when their folding keys are equal. The key of a name is its text
// with full Unicode case folding and canonical decomposition (NFD, marks in canonical
// order), as the platform's Unicode library gives them (utf8proc on Linux, CoreFoundation
// on the Mac): "straße" and "STRASSE", the Kelvin sign and "K", "ǅ" and "ǆ", final "ς" and
// "σ" are twins. Compatibility forms are not folded ("①" and "1" stay apart), and each byte
// that is not part of valid UTF-8 is kept as itself, never folded into a character.
//
// An unpacker may also take a name from elsewhere than the central directory: the entry's
// local header, an Info-ZIP Unicode Path field (0x7075) in either header, or a "\" read as a
// folder separator (libarchive does, in a name without "/"). The archive check refuses an
// entry named differently in any of those places, and treats "\" as a separator.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "install/zip_directory.hpp"

namespace tavon {

// Whether a symbolic link at `path` (relative to the build's top, "/"-separated) with
// `target` stays inside the build however the links in it resolve: the target is relative
// and climbs ("..") only before its first name, never past the top. A ".." after a name
// could climb out of a link that the name is ("s -> .", then "s/s/../../.."), so it is
// refused even where the text alone would stay inside.
bool link_target_stays_inside(std::string_view path, std::string_view target);

// The folding key of one path component, as above.
std::u32string folding_key(std::string_view component);

// The first reason the set of entry names cannot be unpacked safely, or none:
//   - a name that is absolute, holds a ".." component or a NUL byte;
//   - two entries that name the same path ("a/b", "./a//b", "a\b", a repeated name);
//   - two spellings of a name whose keys are equal, whether they are whole entries
//     ("Data.txt", "data.txt") or folders on the way to them ("Maps/a", "maps/b").
// Names are separated by "/" or "\"; empty and "." components are ignored.
std::optional<std::string> entry_name_problem(const std::vector<std::string>& names);

// Reads one entry's local header, from the archive the entries came from.
using LocalHeaderReader =
    std::function<std::expected<ZipLocalHeader, std::string>(const ZipDirectoryEntry&)>;

// The first reason the archive's entries cannot be unpacked safely, or none: an entry whose
// local header cannot be read, or that a header names otherwise than the central directory
// does (its local name, a Unicode Path field of either header), then entry_name_problem's.
std::optional<std::string> archive_name_problem(const std::vector<ZipDirectoryEntry>& entries,
                                                const LocalHeaderReader& local_header_of);

// What the archive's own entry list allowed to be said before unpacking it.
struct ArchiveNames {
  // Why the entry list could not be read, if it could not. A damaged archive is left to
  // the unpacker, which refuses it with its own error.
  std::optional<std::string> unreadable;
  // The sum of the entries' unpacked sizes as the directory states them, at most 2^64-1;
  // zero when the list could not be read.
  std::uint64_t unpacked_size = 0;
};

// Reads the archive's central directory and local headers and refuses the archive with an
// "install: " error when archive_name_problem finds a problem. Nothing is unpacked.
Result<ArchiveNames> check_archive_names(const std::filesystem::path& archive);

// For after a successful unpack: an archive whose entry list could not be read was never
// checked, and is refused even though the unpacker read it.
Result<void> require_checked(const ArchiveNames& names);

namespace detail {
// The platform's Unicode library (entry_names_utf8proc.cpp, entry_names_corefoundation.cpp):
// `text`, valid UTF-8, with full case folding and canonical decomposition, as code points;
// none should the library refuse the text all the same.
std::optional<std::u32string> fold_valid_utf8(std::string_view text);
}  // namespace detail

}  // namespace tavon
