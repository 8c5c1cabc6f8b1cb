/*
 * Builds a new folder tree out of an old one and a patch. apply_patch opens the patch and both
 * folders and hands them to Applier, which pulls records from the reader in stored order and makes
 * each one on the spot: a file is either taken whole from the old build or decoded, segment by
 * segment, into a mapping. The reader only moves forward, so a file's segments must be read to the
 * end before the next entry is asked for. Folders must come before what they hold, and get their
 * final modes and times after the last entry.
 */
#include "install/patch_apply.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_d_stableOutBuffer
#include <zstd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <vector>

#include "files.hpp"
#include "install/build_modes.hpp"
#include "install/entry_names.hpp"
#include "install/file_blocks.hpp"
#include "install/sha256.hpp"
#include "unique_fd.hpp"

namespace tavon {
namespace {

namespace fs = std::filesystem;
using patch::malformed;

// The components of a patch path; refused when it could leave the folder or is no name.
Result<std::vector<std::string>> components_of(const std::string& path) {
  // "a/b" gives {"a", "b"}. An empty part is refused, which covers "", "/a", "a//b" and also "a/":
  // the loop runs while start <= size, so the nothing after a last slash is still looked at.
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") {
      return fail(malformed("the path \"" + path + "\" is not a plain relative path"));
    }
    parts.push_back(std::move(part));
    start = end + 1;
  }
  return parts;
}

// Opens the folder holding `parts`' last name below `root`, never through a link.
Result<UniqueFd> open_parent(int root, const std::vector<std::string>& parts) {
  // The root is duplicated so that the result owns its descriptor even when there is no folder to
  // step into; the caller's root stays open.
  UniqueFd folder(TRY(io_call(::fcntl(root, F_DUPFD_CLOEXEC, 0))));
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    // One component at a time, each relative to the folder just opened: O_NOFOLLOW guards only the
    // last component of a path, so opening "a/b" in one call would follow a link at "a". A parent
    // that does not exist fails here too, so a folder's entry must precede its contents.
    int next = ::openat(folder.get(), parts[i].c_str(),
                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      return fail(malformed("the path of \"" + parts.back() + "\" does not lead through folders"));
    }
    folder = UniqueFd(next);
  }
  return folder;
}

// Owns one mmap region and unmaps it when destroyed. It is not copyable, since two owners would
// unmap the same region twice.
struct Mapping {
  void* address = MAP_FAILED;
  std::size_t length = 0;
  Mapping() = default;
  Mapping(const Mapping&) = delete;
  ~Mapping() {
    if (address != MAP_FAILED) ::munmap(address, length);
  }
  static Result<std::unique_ptr<Mapping>> of(int fd, std::uint64_t length, bool writable) {
    auto mapping = std::make_unique<Mapping>();
    // mmap refuses a length of zero, so an empty file gets an unmapped object; its bytes() must
    // not be read.
    if (length == 0) return mapping;
    mapping->length = static_cast<std::size_t>(length);
    // MAP_SHARED carries what is written through to the file; with MAP_PRIVATE the decoded bytes
    // would be lost at munmap.
    mapping->address = ::mmap(nullptr, mapping->length, writable ? PROT_READ | PROT_WRITE : PROT_READ,
                              writable ? MAP_SHARED : MAP_PRIVATE, fd, 0);
    if (mapping->address == MAP_FAILED) return fail(IoFailure::from_errno(errno));
    ::madvise(mapping->address, mapping->length, MADV_SEQUENTIAL);
    return mapping;
  }
  std::byte* bytes() const { return static_cast<std::byte*>(address); }
};

Result<patch::Digest> finish(Sha256& digest) {
  auto hex = TRY(digest.finish_hex());
  // Dereferenced without a test: this relies on finish_hex giving the 64 hex digits of a SHA-256,
  // which digest_from_hex accepts.
  return *patch::digest_from_hex(hex);
}

// Reads by explicit offset, so the descriptor's own position does not matter. `buffer` must not be
// empty, or the first read would return 0 and look like the end of the file.
Result<patch::Digest> digest_of_file(int fd, std::uint64_t size, std::vector<std::byte>& buffer) {
  Sha256 digest;
  std::uint64_t offset = 0;
  while (offset < size) {
    ssize_t got = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(IoFailure::from_errno(errno));
    if (got == 0) break;
    digest.update({buffer.data(), static_cast<std::size_t>(got)});
    offset += static_cast<std::uint64_t>(got);
  }
  // Differs when the file shrank, and also when a read went past `size`: with size 10 and a file
  // now 12 bytes long, one read gives 12.
  if (offset != size) return fail(LauncherError::install("a file changed size while it was read"));
  return finish(digest);
}

struct DctxDeleter {
  void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

// One message for an old file that cannot be opened, is not a regular file, or has the wrong size
// or digest.
LauncherError changed_old_file(const std::string& path) {
  return LauncherError::install("the installed file " + path +
                                " is not the one the patch was made from");
}

// Makes the entries of one patch, for a single call of run(). It keeps references to the reader
// and the hooks and borrows both root descriptors, so all four must outlive it.
class Applier {
 public:
  Applier(patch::Reader& reader, int old_root, int new_root, const PatchHooks& hooks)
      : reader_(reader), old_root_(old_root), new_root_(new_root), hooks_(hooks) {}

  Result<void> run() {
    const auto& header = reader_.header();
    std::uint64_t entries = 0;
    while (true) {
      auto entry = TRY(reader_.next_entry());
      if (entry.tag == patch::Tag::End) break;
      if (entry.tag == patch::Tag::Removed) {
        // Nothing to delete, as the new folder starts empty: the path is only checked for form.
        // Such records are not counted in entry_count.
        TRY(components_of(entry.path));
        continue;
      }
      // Counted before the entry is made, so a surplus entry writes nothing.
      if (++entries > header.entry_count) return fail(malformed("it has more entries than stated"));
      TRY(make(entry));
      names_.push_back(std::move(entry.path));
    }
    if (entries != header.entry_count) return fail(malformed("it has fewer entries than stated"));
    // make() and decode() only stop these sums from going over; here they must be met exactly.
    if (built_ != header.build_bytes || written_ != header.written_bytes) {
      return fail(malformed("its files do not add up to the sizes it states"));
    }
    if (auto problem = entry_name_problem(names_)) return fail(malformed(*problem));
    // Folders last, deepest first: what was made inside a folder changed its time.
    for (auto folder = folders_.rbegin(); folder != folders_.rend(); ++folder) {
      // Parents were recorded before their children, so going backwards handles "a/b" before "a".
      // The other way round, a final mode on "a" that forbids opening it would block the way to
      // "a/b".
      auto parts = TRY(components_of(folder->path));
      auto parent = TRY(open_parent(new_root_, parts));
      TRY(io_call(::fchmodat(parent.get(), parts.back().c_str(), folder->mode, 0)));
      TRY(set_time(parent.get(), parts.back(), folder->mtime, AT_SYMLINK_NOFOLLOW));
    }
    return {};
  }

 private:
  struct Folder {
    std::string path;
    mode_t mode;
    std::int64_t mtime;
  };

  static Result<void> set_time(int folder, const std::string& name, std::int64_t mtime,
                               int flags) {
    // UTIME_OMIT leaves the access time alone. The modification time is set in whole seconds, with
    // zero nanoseconds.
    struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(mtime), 0}};
    TRY(io_call(::utimensat(folder, name.c_str(), times, flags)));
    return {};
  }

  Result<void> make(const patch::Entry& entry) {
    auto parts = TRY(components_of(entry.path));
    auto parent = TRY(open_parent(new_root_, parts));
    const std::string& name = parts.back();
    switch (entry.tag) {
      case patch::Tag::Folder:
        // Writable by its owner until everything inside is made.
        TRY(noted(io_call(::mkdirat(parent.get(), name.c_str(), 0700)), entry.path));
        // The final mode and time are kept for the end of run(); until then the folder stays at
        // 0700.
        folders_.push_back({entry.path, installed_mode(entry.mode, true), entry.mtime});
        return {};
      case patch::Tag::Link:
        // Checked before the link exists, from the link's own path and its target together, since
        // a relative target is resolved from the folder the link is in.
        if (!link_target_stays_inside(entry.path, entry.link_target)) {
          return fail(malformed("the link " + entry.path + " points outside the build"));
        }
        TRY(noted(io_call(::symlinkat(entry.link_target.c_str(), parent.get(), name.c_str())),
                  entry.path));
        return set_time(parent.get(), name, entry.mtime, AT_SYMLINK_NOFOLLOW);
      default:
        break;
    }
    // built_ never passes build_bytes because of this test, so the subtraction cannot wrap. With
    // 100 stated and 70 built, a file of 31 is refused; adding first could overflow.
    if (entry.size > reader_.header().build_bytes - built_) {
      return fail(malformed("its files are larger than it states"));
    }
    if (entry.source == patch::Source::Old) {
      TRY(take_old(entry, parent.get(), name));
    } else {
      TRY(decode(entry, parent.get(), name));
    }
    built_ += entry.size;
    if (hooks_.progress) hooks_.progress(built_, reader_.header().build_bytes);
    return {};
  }

  // The old file, opened without following a link, and its size checked.
  Result<std::pair<UniqueFd, UniqueFd>> open_old(const patch::Entry& entry) {
    auto parts = TRY(components_of(entry.old_path));
    auto parent = TRY(open_parent(old_root_, parts));
    int fd = ::openat(parent.get(), parts.back().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(changed_old_file(entry.old_path));
    UniqueFd file(fd);
    struct stat info {};
    TRY(io_call(::fstat(file.get(), &info)));
    if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) != entry.old_size) {
      return fail(changed_old_file(entry.old_path));
    }
    // The parent goes along with the file because cloning and linking work by folder and name, not
    // by the open file.
    return std::pair{std::move(parent), std::move(file)};
  }

  // The same bytes as an old file: cloned, linked or copied, then checked.
  Result<void> take_old(const patch::Entry& entry, int parent, const std::string& name) {
    auto [old_parent, old_file] = TRY(open_old(entry));
    auto old_name = TRY(components_of(entry.old_path)).back();
    mode_t mode = installed_mode(entry.mode, false);
    struct stat info {};
    TRY(io_call(::fstat(old_file.get(), &info)));
    bool cloned = TRY(clone_file_at(old_parent.get(), old_name.c_str(), parent, name.c_str()));
    // A hard link shares its mode and time with the old file, so these must already be the wanted
    // ones. The nanoseconds must be zero because an entry states whole seconds only.
    bool same_metadata = (info.st_mode & 07777) == mode && info.st_mtime == entry.mtime &&
                         modified_nanoseconds(info) == 0;
    if (!cloned && same_metadata &&
        ::linkat(old_parent.get(), old_name.c_str(), parent, name.c_str(), 0) == 0) {
      // The old file itself, in both builds until the old one goes.
    } else if (!cloned) {
      UniqueFd copy(TRY(noted(io_call(::openat(parent, name.c_str(),
                                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                               0600)),
                              entry.path)));
      TRY(copy_bytes(old_file.get(), copy.get(), entry.size, buffer_));
      TRY(copy.close());
    }
    if (cloned || !same_metadata) {
      TRY(io_call(::fchmodat(parent, name.c_str(), mode, 0)));
      TRY(set_time(parent, name, entry.mtime, 0));
    }
    UniqueFd made(TRY(io_call(::openat(parent, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC))));
    // The new name is read back, however it was made. For this source the reader sets old_sha256
    // to sha256, so a mismatch means that the old file differs.
    if (TRY(digest_of_file(made.get(), entry.size, buffer_)) != entry.sha256) {
      return fail(changed_old_file(entry.old_path));
    }
    return {};
  }

  static Result<void> copy_bytes(int from, int to, std::uint64_t size,
                                 std::vector<std::byte>& buffer) {
    std::uint64_t done = 0;
    while (done < size) {
      ssize_t got = ::pread(from, buffer.data(), buffer.size(), static_cast<off_t>(done));
      if (got < 0 && errno == EINTR) continue;
      // A read of 0 before `size` is an error; going on would repeat the same read forever.
      if (got <= 0) return fail(got < 0 ? IoFailure::from_errno(errno)
                                        : IoFailure::message("a file ended early"));
      TRY(write_all(to, {reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(got)}));
      done += static_cast<std::uint64_t>(got);
    }
    return {};
  }

  // A file decoded from its segments into a mapping of the new file, hashed as it grows.
  Result<void> decode(const patch::Entry& entry, int parent, const std::string& name) {
    // The same wrap-free test as in make(), against the bytes that are decoded rather than taken
    // whole.
    if (entry.size > reader_.header().written_bytes - written_) {
      return fail(malformed("it writes more bytes than it states"));
    }
    // Stays unmapped unless the source is Delta; the ref_size test below keeps other files from
    // referring to it.
    std::unique_ptr<Mapping> old_bytes = std::make_unique<Mapping>();
    if (entry.source == patch::Source::Delta) {
      auto [old_parent, old_file] = TRY(open_old(entry));
      // The mapping outlives old_file, which closes at the end of this block: closing a descriptor
      // does not unmap.
      old_bytes = TRY(Mapping::of(old_file.get(), entry.old_size, false));
    }
    // Opened for reading too, as a shared writable mapping needs both. O_EXCL makes a second entry
    // of the same name fail instead of overwriting the first.
    UniqueFd file(TRY(noted(
        io_call(::openat(parent, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         0600)),
        entry.path)));
    // The file needs its full length before it is written through the mapping: touching a page
    // past the end of a file raises SIGBUS.
    TRY(reserve_file_size(file.get(), entry.size));
    auto out = TRY(Mapping::of(file.get(), entry.size, true));

    if (!dctx_) {
      dctx_.reset(ZSTD_createDCtx());
      if (!dctx_) return fail(IoFailure::message("out of memory"));
    }
    Sha256 digest;
    std::uint64_t offset = 0;
    for (std::uint64_t i = 0; i < entry.segment_count; ++i) {
      auto segment = TRY(reader_.next_segment());
      // Bounds the write into the mapping: with size 10 and offset 8, a segment of 3 is refused.
      if (segment.out_size == 0 || segment.out_size > entry.size - offset) {
        return fail(malformed("a segment of " + entry.path + " does not fit the file"));
      }
      // The offset is tested first so that the subtraction cannot wrap. For an old file of 100
      // bytes, offset 90 with size 20 fails, as only 10 are left.
      if (segment.ref_size != 0 && (entry.source != patch::Source::Delta ||
                                    segment.ref_offset > entry.old_size ||
                                    segment.ref_size > entry.old_size - segment.ref_offset)) {
        return fail(malformed("a segment of " + entry.path + " refers past its old file"));
      }
      TRY(decode_segment(segment, old_bytes->bytes(), out->bytes() + offset, digest, entry.path));
      offset += segment.out_size;
    }
    // An empty file passes with no segments, both sides being 0.
    if (offset != entry.size) return fail(malformed("the segments of " + entry.path + " are short"));
    // Unmapped before the time is set below, so that no write through the mapping can come after
    // it.
    out.reset();
    if (TRY(finish(digest)) != entry.sha256) {
      // The old file is hashed only now: a result with the right digest was made from the
      // right bytes, and hashing every old file first would read it twice.
      Sha256 old_digest;
      // An empty old file has no mapped address to hash; its digest is that of no bytes.
      if (entry.old_size) old_digest.update({old_bytes->bytes(), old_bytes->length});
      if (entry.source == patch::Source::Delta && TRY(finish(old_digest)) != entry.old_sha256) {
        return fail(changed_old_file(entry.old_path));
      }
      return fail(LauncherError::install("the patched file " + entry.path +
                                         " is not the build's (its digest differs)"));
    }
    TRY(io_call(::fchmod(file.get(), installed_mode(entry.mode, false))));
    struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(entry.mtime), 0}};
    TRY(io_call(::futimens(file.get(), times)));
    TRY(file.close());
    written_ += entry.size;
    return {};
  }

  Result<void> decode_segment(const patch::Segment& segment, const std::byte* old_bytes,
                              std::byte* out_bytes, Sha256& digest, const std::string& path) {
    ZSTD_DCtx* context = dctx_.get();
    auto bad_frame = [&](std::size_t code) {
      return malformed("a frame of " + path + " does not decode (" + ZSTD_getErrorName(code) + ")");
    };
    // Drops the parameters along with the state of the last frame, even one that failed midway, so
    // both parameters are set again for each segment.
    ZSTD_DCtx_reset(context, ZSTD_reset_session_and_parameters);
    ZSTD_DCtx_setParameter(context, ZSTD_d_windowLogMax, patch::kMaxWindowLog);
    // The mapped file is the decoder's window: no buffer of the window's size is allocated.
    ZSTD_DCtx_setParameter(context, ZSTD_d_stableOutBuffer, 1);
    if (segment.ref_size != 0) {
      // zstd refers to these bytes without copying them, and for the next frame only. The old
      // file's mapping must therefore last until the frame is done; decode() holds it.
      if (auto code = ZSTD_DCtx_refPrefix(context, old_bytes + segment.ref_offset,
                                          static_cast<std::size_t>(segment.ref_size));
          ZSTD_isError(code)) {
        return fail(bad_frame(code));
      }
    }
    // Lives outside the loop because a stable output buffer must stay the same from call to call;
    // only pos moves. Its size caps the output at what the segment states.
    ZSTD_outBuffer out{out_bytes, static_cast<std::size_t>(segment.out_size), 0};
    std::size_t hashed = 0;
    std::size_t remaining = 1;  // zstd's hint: 0 once the frame is complete
    while (true) {
      auto chunk = TRY(reader_.read_frame(1 << 20));
      if (chunk.empty()) break;
      ZSTD_inBuffer in{chunk.data(), chunk.size(), 0};
      while (in.pos < in.size) {
        // Without this, zstd would take the extra bytes for the start of another frame.
        if (remaining == 0) return fail(malformed("a frame of " + path + " has bytes after it"));
        auto before_in = in.pos;
        auto before_out = out.pos;
        remaining = ZSTD_decompressStream(context, &out, &in);
        if (ZSTD_isError(remaining)) return fail(bad_frame(remaining));
        // Input is left but neither position moved, so another call would do the same and the loop
        // would never end.
        if (in.pos == before_in && out.pos == before_out) {
          return fail(malformed("a frame of " + path + " decodes to more than it states"));
        }
      }
      // Hashes just what this chunk added: with 200 bytes hashed and out.pos at 300, the last 100.
      digest.update({out_bytes + hashed, out.pos - hashed});
      hashed = out.pos;
    }
    // Also catches a frame of zero bytes: the loop ends at once with `remaining` still 1.
    if (remaining != 0 || out.pos != out.size) {
      return fail(malformed("a frame of " + path + " decodes to less than it states"));
    }
    return {};
  }

  patch::Reader& reader_;
  int old_root_;
  int new_root_;
  const PatchHooks& hooks_;
  std::unique_ptr<ZSTD_DCtx, DctxDeleter> dctx_;
  std::vector<std::byte> buffer_ = std::vector<std::byte>(1 << 20);  // for reads, reused
  std::vector<std::string> names_;
  std::vector<Folder> folders_;
  // built_ counts finished files from any source, written_ only decoded ones: a 10-byte file taken
  // whole and a 5-byte one decoded give 15 and 5.
  std::uint64_t built_ = 0;
  std::uint64_t written_ = 0;
};

}  // namespace

Result<patch::Header> apply_patch(const fs::path& patch_file, const fs::path& old_build,
                                  const fs::path& staging, const PatchEnds& ends,
                                  const PatchHooks& hooks) {
  UniqueFd file(TRY(noted(io_call(::open(patch_file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)),
                          patch_file.string())));
  auto reader = TRY(patch::Reader::open(std::move(file)));
  const auto& header = reader.header();
  // All four labels must match before the hook runs or either folder is opened.
  if (header.from_version != ends.from_version || header.from_build_id != ends.from_build_id ||
      header.to_version != ends.to_version || header.to_build_id != ends.to_build_id) {
    return fail(LauncherError::install(
        "the patch joins " + header.from_version + " (" + header.from_build_id + ") to " +
        header.to_version + " (" + header.to_build_id + "), not " + ends.from_version + " (" +
        ends.from_build_id + ") to " + ends.to_version + " (" + ends.to_build_id + ")"));
  }
  if (hooks.before_writing) TRY(hooks.before_writing(header));
  UniqueFd old_root(TRY(noted(
      io_call(::open(old_build.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)),
      old_build.string())));
  UniqueFd new_root(TRY(noted(
      io_call(::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)),
      staging.string())));
  Applier applier(reader, old_root.get(), new_root.get(), hooks);
  TRY(applier.run());
  return header;
}

}  // namespace tavon
