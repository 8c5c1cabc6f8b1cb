#pragma once
// Removing what an install superseded, and only that. A version's folder may hold what the
// game wrote while it ran (a save, a log, a changed setting) and what the player put
// there; the launcher deletes only the entries it unpacked itself (UnpackRecord) that are
// still exactly as unpacked, carries everything else into the new version's folder where
// that path is free, and keeps the rest where it is. Nothing is reached through a link:
// every folder is opened without following one and worked on by descriptor.

#include <filesystem>
#include <string>

#include "install/unpack_record.hpp"

namespace tavon {

enum class Removal {
  Whole,      // the folder is gone
  Kept,       // what could not be carried is still in it
  LeftWhole,  // the record does not describe this folder: nothing was touched
};

// Removes the folder `name` of the versions folder (open as `versions`) as above, carrying
// into its sibling `carry_into` (none when empty). The caller holds the folder against
// games (take_for_replacing).
Removal remove_superseded_build(int versions, const std::string& name, const UnpackRecord& record,
                                const std::string& carry_into);

// After an install of `keep`: every other version folder that the launcher unpacked goes
// as above, carrying into `keep`, unless a game runs from it (then it waits for a later
// install). Folders without a record (the player's own, or installed by a launcher that
// kept none) stay whole, and so does everything when the versions folder is a link.
void remove_other_versions(const std::filesystem::path& versions_folder,
                           const UnpackRecords& records, const std::string& keep);

// Disposes of the old build renamed aside as the hidden folder `name` of the versions
// folder once its replacement `version` is in place (or by a later sweep, when the
// launcher died first): removed as above by its record, carrying into `version`. What
// stays, or all of it when there is no record, gets a visible name beside its version,
// "{version} (kept)" (or "(kept 2)", ...), so that it is found and never swept as a
// leftover. The record goes either way.
void dispose_of_aside(const std::filesystem::path& versions_folder, const std::string& name,
                      const std::string& version, const UnpackRecords& records);

}  // namespace tavon
