#pragma once
// The patches of a release: which earlier releases they start from (those published into
// OUT_DIR before, as their records beside the archives say, and those named with
// --previous), each made, proven against the new build, and kept only when it saves a
// download.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "error.hpp"
#include "install/records.hpp"
#include "options.hpp"
#include "patch_writer.hpp"
#include "release_files.hpp"

namespace tavon::release {

// The file name an address ends in, its %XX escapes undone.
std::string file_name_of(std::string_view url);

// The file a release address names, when it is in the release folder of `manifest_file`
// (beside it, or in ../builds/); none when it is not there.
std::optional<std::filesystem::path> release_file_beside(const std::filesystem::path& manifest_file,
                                                         std::string_view url);

// SHA-256 of a file, as lower-case hexadecimal.
Result<std::string> digest_of(const std::filesystem::path& path);

// An earlier release whose archive is at hand.
struct PreviousRelease {
  std::string version;
  std::string build_id;
  std::string released_at;  // RFC 3339; orders the releases of OUT_DIR
  std::filesystem::path archive;
};

// The record publish keeps beside each archive ("{archive}.json"): what a later publish
// needs to patch from it.
Result<void> write_release_record(const std::filesystem::path& archive, const Manifest& manifest);

// The newest `count` earlier releases of the project, channel and platform in OUT_DIR
// (their records, and the manifest already there), newest first, without `version`.
std::vector<PreviousRelease> releases_in_folder(const PublishOptions& options,
                                                const std::optional<ExistingRelease>& existing);

// The release a manifest file or address names, its archive found beside the file or
// downloaded into `scratch`, and checked against the manifest's digest.
Result<PreviousRelease> release_of_manifest(const std::string& source,
                                            const std::filesystem::path& scratch);

// A patch made and proven, waiting in the scratch folder.
struct MadePatch {
  PatchOffer offer;  // its address is filled in by the caller
  std::string file_name;
  std::filesystem::path file;
  std::uint64_t archive_share_permille = 0;  // its size per thousand of the archive's
};

// Makes a patch from each release to the new build, proves it (applied to the old build,
// the result is the new build in every path, type, mode, size, byte, link target and
// time) and keeps it when it is smaller than 90% of the archive. A patch that does not
// reproduce the build is an error.
Result<std::vector<MadePatch>> make_patches(const PublishOptions& options,
                                            const std::vector<PreviousRelease>& releases,
                                            const std::vector<HashedEntry>& new_build,
                                            std::uint64_t archive_size,
                                            const std::filesystem::path& scratch);

// Why the build in `made` is not `expected` as the launcher would install it, or none.
Result<std::optional<std::string>> build_difference(const std::vector<HashedEntry>& expected,
                                                    const std::filesystem::path& made);

}  // namespace tavon::release
