#pragma once
// Room on the disk for a download and for the unpacked build. The job never drives the disk
// to full: it checks the free space before it downloads and before it unpacks, and stops
// while writing once the free space would fall under a small reserve, which the system and
// other programs keep for themselves.

#include <cstdint>
#include <filesystem>

#include "error.hpp"

namespace tavon {

inline constexpr std::uint64_t kFreeSpaceReserve = 32ull << 20;

// What the room is for, as the refusal names it.
enum class RoomFor { Download, UnpackedBuild };

// "io: not enough disk space for the download ({needed} needed, {free} free)" (or "for the
// unpacked build") when the file system of `folder` cannot take `bytes` more and keep the
// reserve. The figure needed stops at 2^64-1 rather than wrap. An unknown free space is not
// a failure: the writes then decide.
Result<void> check_room(const std::filesystem::path& folder, std::uint64_t bytes,
                        RoomFor use = RoomFor::Download);

// The same for a file being downloaded, through its descriptor.
Result<void> check_room(int fd, std::uint64_t bytes);

// The error of check_room, for a write the system refused with "no space left".
LauncherError no_room(std::uint64_t needed, std::uint64_t free, RoomFor use = RoomFor::Download);

}  // namespace tavon
