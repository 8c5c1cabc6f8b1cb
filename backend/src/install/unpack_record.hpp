#pragma once
// What an install unpacked into a version's folder: every entry's path, type, inode, size
// and modification time, taken once the build is unpacked and its modes are set. Kept in
// the application-data folder ("unpacked/{folder name}"), outside the build, so that what
// removes a superseded version can tell the launcher's own files from those the game or
// the player wrote or changed there: only an entry that is still exactly as unpacked is
// the launcher's to delete.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app.hpp"
#include "error.hpp"

namespace tavon {

struct UnpackedEntry {
  enum class Type : char { File = 'f', Folder = 'd', Link = 'l', Other = 'o' };
  std::string path;  // relative to the version's folder, "/"-separated
  Type type = Type::File;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // seconds since the epoch

  bool operator==(const UnpackedEntry&) const = default;
};

struct UnpackRecord {
  // The version's folder itself: a folder of the same name made later by someone else is
  // not the one recorded.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::vector<UnpackedEntry> entries;  // a folder before what it holds

  bool operator==(const UnpackRecord&) const = default;
};

// Lists `folder` and everything below it, without following links. Fails with "io: " when
// a folder cannot be opened or listed, naming it in a note.
Result<UnpackRecord> take_unpack_record(const std::filesystem::path& folder);

// Whether a file found at the entry's place (lstat's answer) is still the one unpacked.
// For a folder only its identity counts: what it holds is judged entry by entry.
bool still_as_unpacked(const UnpackedEntry& entry, const struct stat& found);

// The record's text: a header line, then one line per entry with its path escaped, so that
// any file name fits on one line. decode_unpack_record gives none for text it did not write.
std::string encode_unpack_record(const UnpackRecord& record);
std::optional<UnpackRecord> decode_unpack_record(std::string_view text);

// The records of the application-data folder, one per version folder that the launcher
// unpacked, named as the folder. Failures to read give no record: without one, a folder is
// left whole.
class UnpackRecords {
 public:
  explicit UnpackRecords(std::filesystem::path folder) : folder_(std::move(folder)) {}
  static Result<UnpackRecords> of(const AppContext& app);

  std::optional<UnpackRecord> read(const std::string& name) const;
  Result<void> write(const std::string& name, const UnpackRecord& record) const;
  // Renames the record, replacing any record by the new name. False when there is none.
  bool rename(const std::string& from, const std::string& to) const;
  void remove(const std::string& name) const;
  // The names of the folders that have a record.
  std::vector<std::string> names() const;
  // Removes what a write of a launcher killed half-way left (see StagedFile).
  void remove_stale_temporaries() const;

 private:
  std::filesystem::path folder_;
};

// A record's entries by path, for the removal's look-ups.
using UnpackIndex = std::unordered_map<std::string, const UnpackedEntry*>;
UnpackIndex index_of(const UnpackRecord& record);

}  // namespace tavon
