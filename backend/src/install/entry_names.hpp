#pragma once
// Entry names that would land on the same file. A Mac's file system ignores case and
// stores names in a decomposed form, so "Data.txt" and "data.txt", or "café.txt" written
// precomposed and decomposed, are one file there; on Linux they are two files. Either way
// the unpacked build would differ from what was published, so an archive holding such
// twins is refused whole.
//
// Two names are twins when their folding keys are equal. The key of a name is built code
// point by code point from its UTF-8:
//   - ASCII letters are lower-cased;
//   - the precomposed letters of Latin-1 and Latin Extended-A (U+00C0 to U+017F) are
//     decomposed into a base letter and a combining mark, the base lower-cased, and the
//     letters of those blocks that have no decomposition (Æ, Ø, Ł, Œ, ...) are lower-cased;
//   - Greek and Cyrillic capitals of the basic blocks are lower-cased;
//   - Hangul syllables are decomposed into their jamo (the Unicode algorithm);
//   - every other code point is kept as it is, and so is each byte that is not part of
//     valid UTF-8.
// Case pairs and precomposed letters outside these ranges (Latin Extended Additional, Greek
// with accents, and so on) are not recognised as twins; nor are marks written in two
// different orders.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace tavon {

// The folding key of one path component, as above.
std::u32string folding_key(std::string_view component);

// The first reason the set of entry names cannot be unpacked safely, or none:
//   - a name that is absolute, holds a ".." component or a NUL byte;
//   - two entries that name the same path ("a/b", "./a//b", a repeated name);
//   - two spellings of a name whose keys are equal, whether they are whole entries
//     ("Data.txt", "data.txt") or folders on the way to them ("Maps/a", "maps/b").
// Names are "/"-separated; empty and "." components are ignored.
std::optional<std::string> entry_name_problem(const std::vector<std::string>& names);

// What the archive's own entry list allowed to be said before unpacking it.
struct ArchiveNames {
  // Why the entry list could not be read, if it could not. A damaged archive is left to
  // the unpacker, which refuses it with its own error.
  std::optional<std::string> unreadable;
};

// Reads the archive's central directory and refuses the archive with an "install: " error
// when entry_name_problem finds a problem. Nothing is unpacked.
Result<ArchiveNames> check_archive_names(const std::filesystem::path& archive);

// For after a successful unpack: an archive whose entry list could not be read was never
// checked, and is refused even though the unpacker read it.
Result<void> require_checked(const ArchiveNames& names);

}  // namespace tavon
