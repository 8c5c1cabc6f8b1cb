#pragma once
// The unpack half of the install job: `ditto` into a hidden folder beside the version's
// folder, moved into place only together with the state that records it.

#include <filesystem>
#include <functional>
#include <string_view>

#include "error.hpp"
#include "install/unpack_record.hpp"
#include "unique_fd.hpp"

namespace tavon {

// Runs `ditto -x -k ARCHIVE FOLDER`, found on PATH, and waits for it. Only the exit
// status counts: "install: extraction failed (exit Some(N))", or "(exit None)" when a
// signal ended it; a ditto that cannot be started is an "io: " error. ditto's last line
// of error output is kept as a note. keep_open_fd is passed to ditto (SpawnRequest).
Result<void> run_ditto(const std::filesystem::path& archive, const std::filesystem::path& folder,
                       int keep_open_fd = -1);

// A build unpacked into a hidden staging folder beside its install folder. The staging
// folder is locked for as long as the job or ditto works in it, and removed unless the
// build was put in place. unpack refuses, before anything is unpacked, an archive whose
// names check_archive_names refuses, and one whose stated sizes the disk has no room for
// (check_room's "io: not enough disk space for the unpacked build (...)").
class StagedBuild {
 public:
  static Result<StagedBuild> unpack(const std::filesystem::path& archive,
                                    const std::filesystem::path& install_folder);

  // A build made in the staging folder by `fill` (given the folder and the descriptor that
  // holds its lock, for a child process to inherit) rather than by ditto; its modes are
  // then restricted and its record taken, as unpack does.
  using Filler = std::function<Result<void>(const std::filesystem::path& staged, int lock_fd)>;
  static Result<StagedBuild> make(const std::filesystem::path& install_folder,
                                  const Filler& fill);
  StagedBuild(StagedBuild&& other) noexcept;
  StagedBuild& operator=(StagedBuild&&) = delete;
  ~StagedBuild();

  // Puts the build where install_folder is, replacing what was there, then stores its
  // unpack record in `records` and runs `record` (the state write). If either fails the
  // old build and its record go back, so that the folder and the state agree either way.
  // Refuses, changing nothing, while a game runs from the folder. The replaced build is
  // removed last, as remove_superseded_build removes one: what the game or the player
  // wrote there moves into the new build, and what cannot stays in a visible
  // "{version} (kept)" folder beside it.
  Result<void> put_in_place(const UnpackRecords& records,
                            const std::function<Result<void>()>& record);

 private:
  StagedBuild(std::filesystem::path staged, std::filesystem::path install_folder, UniqueFd lock)
      : staged_(std::move(staged)),
        install_folder_(std::move(install_folder)),
        lock_(std::move(lock)) {}

  std::filesystem::path staged_;
  std::filesystem::path install_folder_;
  UniqueFd lock_;
  UnpackRecord unpacked_;
  bool placed_ = false;
};

// Whether a name in the versions folder is one of the hidden staging names used here
// (".{version}.partial-{16 hex}", ".{version}.old-{16 hex}").
bool is_staging_name(std::string_view name);

// Removes the hidden folders that an install left in the versions folder when the process
// died half-way, for every version, and nothing else: no other name, no link, no folder
// a running install or its ditto still holds, nothing through a link. A build renamed
// aside (".old-") goes as a superseded build does, by its record; what is not the
// launcher's stays in a visible "{version} (kept)" folder.
void remove_stale_staging(const std::filesystem::path& versions_folder,
                          const UnpackRecords& records);

}  // namespace tavon
