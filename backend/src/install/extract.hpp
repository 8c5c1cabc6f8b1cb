#pragma once
// The unpack half of the install job: `ditto` into the version's folder, without ever
// leaving a half-unpacked folder where a working build was.

#include <filesystem>

#include "error.hpp"

namespace tavon {

// Runs `ditto -x -k ARCHIVE FOLDER`, found on PATH, and waits for it. Only the exit
// status counts: "install: extraction failed (exit Some(N))", or "(exit None)" when a
// signal ended it; a ditto that cannot be started is an "io: " error.
Result<void> run_ditto(const std::filesystem::path& archive, const std::filesystem::path& folder);

// Unpacks the archive into a fresh hidden folder beside install_folder and moves it into
// place only after ditto succeeded, replacing what was there. On failure the hidden folder
// is removed and install_folder is left exactly as it was.
Result<void> unpack_into(const std::filesystem::path& archive,
                         const std::filesystem::path& install_folder);

// Removes the hidden folders that unpack_into left in the versions folder when the process
// died half-way (".{version}.partial-*", ".{version}.old-*"), for every version, and
// nothing else: no other name, no link, no folder a running install still holds.
void remove_stale_staging(const std::filesystem::path& versions_folder);

}  // namespace tavon
