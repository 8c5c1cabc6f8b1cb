/*
 * Asks the file system for its free bytes, by path or by open descriptor, and both routes meet in
 * one comparison against the bytes wanted plus the reserve. A shortfall becomes an error giving
 * both figures in rounded units. Nothing is set aside, so a result holds only for the moment of
 * the call.
 */
#include "install/disk_space.hpp"

#include <sys/statvfs.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace tavon {
namespace {

// Decimal units, as the launcher page prints sizes: 734 B, 12 KB, 1.5 MB, 2.00 GB.
std::string size_text(std::uint64_t bytes) {
  char text[32];
  auto value = static_cast<double>(bytes);
  // The unit is chosen before rounding, so 999,999 bytes prints as 1000 KB.
  if (value >= 1e9) {
    std::snprintf(text, sizeof text, "%.2f GB", value / 1e9);
  } else if (value >= 1e6) {
    std::snprintf(text, sizeof text, "%.1f MB", value / 1e6);
  } else if (value >= 1e3) {
    std::snprintf(text, sizeof text, "%.0f KB", value / 1e3);
  } else {
    std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
  }
  return text;
}

// What an unprivileged writer may still use; root's reserved blocks do not count.
std::optional<std::uint64_t> available(const struct statvfs& info) {
  // f_bavail counts units of f_frsize bytes, not of f_bsize.
  return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

Result<void> check(std::optional<std::uint64_t> free, std::uint64_t bytes, RoomFor use) {
  if (!free) return {};
  std::uint64_t needed = 0;
  // On overflow the builtin stores the wrapped sum, a small number that would pass the test below.
  if (__builtin_add_overflow(bytes, kFreeSpaceReserve, &needed)) needed = UINT64_MAX;
  if (*free < needed) return fail(no_room(needed, *free, use));
  return {};
}

}  // namespace

// `needed` is printed as given, so callers add the reserve first: for 0 bytes, 33.6 MB.
LauncherError no_room(std::uint64_t needed, std::uint64_t free, RoomFor use) {
  std::string what = use == RoomFor::Download ? "the download" : "the unpacked build";
  return LauncherError(IoFailure::message("not enough disk space for " + what + " (" +
                                          size_text(needed) + " needed, " + size_text(free) +
                                          " free)"));
}

Result<void> check_room(const std::filesystem::path& folder, std::uint64_t bytes, RoomFor use) {
  struct statvfs info;
  if (::statvfs(folder.c_str(), &info) != 0) return {};
  return check(available(info), bytes, use);
}

Result<void> check_room(int fd, std::uint64_t bytes) {
  struct statvfs info;
  if (::fstatvfs(fd, &info) != 0) return {};
  return check(available(info), bytes, RoomFor::Download);
}

}  // namespace tavon
