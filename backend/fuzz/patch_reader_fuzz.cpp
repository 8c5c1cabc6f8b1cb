// A patch as the install job applies it: any bytes, applied to a small installed build
// into an empty staging folder, either make a build or fail with a reason. Whatever the
// patch says, the installed build is left as it was and nothing appears outside the
// staging folder.
//
// The seeds are patches tavon-publish made from a build holding exactly the files of
// kOldBuild (modes as listed, every time kOldTime), published as 1.0.0 (build b1), and an
// edited copy published over it as 1.0.1 (b2); pack.bin is old_pack_bytes() below.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <tuple>

#include "files.hpp"
#include "install/patch_apply.hpp"
#include "unique_fd.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kOldTime = 1735689600;  // 2025-01-01T00:00:00Z
// The room the job would find on the disk: a header asking for more is refused before
// anything is written, as check_room refuses it.
constexpr std::uint64_t kRoom = 4 << 20;

const tavon::PatchEnds kEnds{"1.0.0", "b1", "1.0.1", "b2"};

// 64 KiB: half of it bytes that do not compress, half a repeated phrase.
std::string old_pack_bytes() {
  std::string bytes;
  std::uint64_t state = 1;
  for (int i = 0; i < 32768; ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    bytes.push_back(static_cast<char>(state >> 56));
  }
  while (bytes.size() < 65536) bytes += "the old pack's phrase, again and again. ";
  bytes.resize(65536);
  return bytes;
}

std::string old_data_text() {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "hello world, version one\n";
  return text;
}

struct OldFile {
  const char* path;
  mode_t mode;
  std::string bytes;
};

const OldFile kOldBuild[] = {
    {"Demo.app/Contents/MacOS/Demo", 0755, "#!/bin/sh\necho demo\n"},
    {"Demo.app/Contents/Resources/data.txt", 0644, old_data_text()},
    {"Demo.app/Contents/Resources/same.txt", 0644, "keep me\n"},
    {"Demo.app/Contents/Resources/old.txt", 0644, "gone\n"},
    {"Demo.app/Contents/Resources/pack.bin", 0644, old_pack_bytes()},
};
constexpr const char* kOldFolders[] = {"Demo.app", "Demo.app/Contents", "Demo.app/Contents/MacOS",
                                       "Demo.app/Contents/Resources"};

[[noreturn]] void stop(const std::string& why) {
  std::fprintf(stderr, "patch_reader_fuzz: %s\n", why.c_str());
  std::abort();
}

void set_old_time(const fs::path& path) {
  struct timespec times[2] = {{kOldTime, 0}, {kOldTime, 0}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    stop("cannot set the time of " + path.string());
  }
}

// Every entry below `root`: its type and mode bits, time, and bytes or link target.
using Snapshot = std::map<std::string, std::tuple<mode_t, std::int64_t, std::string>>;

Snapshot snapshot(const fs::path& root) {
  Snapshot entries;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    struct stat info {};
    if (::lstat(item.path().c_str(), &info) != 0) stop("cannot read " + item.path().string());
    std::string content;
    if (S_ISREG(info.st_mode)) {
      auto bytes = tavon::read_file(item.path());
      if (!bytes) stop("cannot read " + item.path().string());
      content = std::move(*bytes);
    } else if (S_ISLNK(info.st_mode)) {
      content = fs::read_symlink(item.path()).string();
    }
    entries[item.path().lexically_relative(root).string()] = {info.st_mode, info.st_mtim.tv_sec,
                                                              std::move(content)};
  }
  return entries;
}

struct Place {
  fs::path base;
  fs::path old_build;
  fs::path patch_file;
  Snapshot old_entries;

  Place() {
    std::string pattern = (fs::temp_directory_path() / "patch-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) stop("cannot make a temporary folder");
    base = pattern;
    old_build = base / "old";
    patch_file = base / "input.patch";
    for (const char* folder : kOldFolders) fs::create_directories(old_build / folder);
    for (const auto& file : kOldBuild) {
      auto path = old_build / file.path;
      if (!tavon::write_file_atomically(path, file.bytes)) stop("cannot write " + path.string());
      fs::permissions(path, static_cast<fs::perms>(file.mode));
      set_old_time(path);
    }
    fs::create_symlink("data.txt", old_build / "Demo.app/Contents/Resources/link.txt");
    set_old_time(old_build / "Demo.app/Contents/Resources/link.txt");
    for (auto folder = std::rbegin(kOldFolders); folder != std::rend(kOldFolders); ++folder) {
      set_old_time(old_build / *folder);
    }
    old_entries = snapshot(old_build);
  }
  ~Place() { (void)tavon::remove_tree(base); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Place place;
  {
    tavon::UniqueFd input(
        ::open(place.patch_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!input ||
        !tavon::write_all(input.get(), {reinterpret_cast<const char*>(data), size})) {
      stop("cannot write the input");
    }
  }
  auto staging = place.base / "stage";
  if (::mkdir(staging.c_str(), 0700) != 0) stop("cannot make the staging folder");

  tavon::PatchHooks hooks;
  std::uint64_t stated_total = 0;
  hooks.before_writing = [&](const tavon::patch::Header& header) -> tavon::Result<void> {
    stated_total = header.build_bytes;
    if (header.written_bytes > kRoom) {
      return tavon::fail(tavon::LauncherError::install("no room for the patched files"));
    }
    return {};
  };
  hooks.progress = [&](std::uint64_t done, std::uint64_t total) {
    if (total != stated_total || done > total) stop("progress beyond the build's stated size");
  };
  (void)tavon::apply_patch(place.patch_file, place.old_build, staging, kEnds, hooks);

  for (const auto& item : fs::directory_iterator(place.base)) {
    auto name = item.path().filename();
    if (name != "old" && name != "stage" && name != "input.patch") {
      stop("the patch made " + item.path().string() + " outside the staging folder");
    }
  }
  if (!tavon::remove_tree(staging)) stop("cannot remove the staging folder");
  if (snapshot(place.old_build) != place.old_entries) stop("the patch changed the old build");
  return 0;
}
