#pragma once
// What a new release may do to the release folder it goes into, judged by the manifests
// already there.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "options.hpp"
#include "release_files.hpp"
#include "zip_writer.hpp"

namespace tavon::release {

// The archive's name as it appears in its address.
std::string percent_encode(std::string_view name);

// The name the new archive is stored under in `builds_dir`: `name`, unless a file of that
// name holds other bytes; then `name` with the first 16 digits of the archive's SHA-256
// before its extension ("Game_1.2.0_mac-0123456789abcdef.zip"). Caches in front of the
// release folder keep an archive under its address for a year, so other bytes under an
// address already served would fail every player's digest check behind them.
std::string archive_file_name(const std::filesystem::path& builds_dir, const std::string& name,
                              const WrittenArchive& archive);

// The sequence of a signed document that replaces the one at `previous_file`, whose
// sequence is `previous` (none: no document there, or one without a sequence): `requested`
// (--sequence), which must be above `previous`; by default the time in whole seconds, or
// one more than `previous` when that is higher, so that releases from fresh folders (CI
// runners) still grow. `held_by` names the launchers that would refuse a lower one.
std::expected<std::uint64_t, std::string> choose_sequence(
    std::optional<std::uint64_t> requested, std::optional<std::uint64_t> previous,
    const std::filesystem::path& previous_file, std::string_view held_by);

// The same for the manifest that replaces `existing`.
std::expected<std::uint64_t, std::string> choose_sequence(
    const PublishOptions& options, const std::optional<ExistingRelease>& existing);

// Why the release may not replace the manifest `existing`, or none: another project or
// channel's manifest, or a signed one replaced by an unsigned one not asked for.
std::optional<std::string> existing_release_problem(const PublishOptions& options,
                                                    const ExistingRelease& existing, bool signing);

// Why the new archive's bytes (`sha256`) may not go out, or none: the version and build
// id of `existing` with other bytes (players of that build would never get them), or
// another manifest beside `manifest_path` naming the same archive file.
std::optional<std::string> archive_problem(const PublishOptions& options,
                                           const std::optional<ExistingRelease>& existing,
                                           const std::filesystem::path& manifest_path,
                                           const std::string& archive_name,
                                           const std::string& sha256);

}  // namespace tavon::release
