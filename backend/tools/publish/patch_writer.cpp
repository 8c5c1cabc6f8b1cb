/*
 * Compares an old and a new build by path and SHA-256 and writes one patch file that turns the
 * first into the second. Each new file gets a plan first: copied from old bytes, decoded against a
 * similar old file, or compressed alone. Worker threads then compress the planned files into
 * separate frame files, and one thread writes header, records and frames in the order of the new
 * build. Digest and size are taken from the bytes as they are emitted, so that pass has to stay
 * sequential. The plans point into the two build lists, and those must not change until the patch
 * is written.
 */
#include "patch_writer.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "files.hpp"
#include "install/patch_format.hpp"
#include "install/sha256.hpp"

namespace tavon::release {
namespace {

namespace fs = std::filesystem;

// zstd's optimal parsers (level 16 and up) slow to a few MB/s on inputs of hundreds of
// megabytes (a 512 MiB pack: minutes at 15, seconds at 9, for a patch of the same size),
// while what a patch of a large file mostly is, long runs of the old bytes, the
// long-distance matcher finds at any level. Large frames take the lazy parser.
constexpr int kLevel = 19;
// Chosen by the size of the new bytes in a frame alone: a 10 MiB input takes kLevel even against a
// 1 GiB old file, a 17 MiB input takes this one.
constexpr int kLargeLevel = 9;
constexpr std::size_t kThoroughLimit = 16u << 20;
// Files whose old and new bytes fit one window together are one frame; larger ones are cut
// into segments, each decoded against the old file's bytes around the same place.
constexpr std::uint64_t kWindow = 1ull << patch::kMaxWindowLog;
// A segment of 512 MiB sees its own range of the old file plus 256 MiB on either side, so its old
// bytes come to 1 GiB at most. Content that shifted further than the margin is not found and is
// compressed again.
constexpr std::uint64_t kSegment = 512ull << 20;
constexpr std::uint64_t kMargin = 256ull << 20;

// Runs job(i) for i in [0, count) on both cores; the first failure wins.
Result<void> run_parallel(std::size_t count, const std::function<Result<void>(std::size_t)>& job) {
  // Each index is handed out once by the atomic counter, so jobs need no lock of their own as long
  // as job(i) touches only what belongs to i.
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::optional<LauncherError> failure;
  auto work = [&] {
    for (std::size_t i; (i = next++) < count;) {
      {
        std::lock_guard lock(mutex);
        // A failure stops workers from starting more jobs; jobs already running still finish, so
        // their results may exist even when the whole run fails.
        if (failure) return;
      }
      if (auto done = job(i); !done) {
        std::lock_guard lock(mutex);
        if (!failure) failure = std::move(done).error();
      }
    }
  };
  // hardware_concurrency() may return 0 when the count is unknown, and the clamp turns that into
  // 1. The calling thread is one of the workers, which is why the pool starts counting at 1.
  unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  // Joining comes before `failure` is read without the lock, and before the locals the workers
  // hold by reference go out of scope.
  for (auto& thread : pool) thread.join();
  if (failure) return fail(std::move(*failure));
  return {};
}

// Owns a read-only mapping of a file. It is neither copied nor moved, since a second owner would
// unmap the same range twice; map_file hands it out through a unique_ptr instead. For an empty
// file `address` stays MAP_FAILED, so bytes() may be used only when the size is above zero.
struct Mapped {
  void* address = MAP_FAILED;
  std::size_t length = 0;
  UniqueFd fd;
  Mapped() = default;
  Mapped(const Mapped&) = delete;
  ~Mapped() {
    if (address != MAP_FAILED) ::munmap(address, length);
  }
  const std::byte* bytes() const { return static_cast<const std::byte*>(address); }
};

// `size` is the size found when the build was listed. O_NOFOLLOW makes the open fail if the last
// part of the path is a symbolic link.
Result<std::unique_ptr<Mapped>> map_file(const fs::path& path, std::uint64_t size) {
  auto mapped = std::make_unique<Mapped>();
  mapped->fd = UniqueFd(TRY(noted(io_call(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)),
                                  path.string())));
  struct stat info {};
  TRY(io_call(::fstat(mapped->fd.get(), &info)));
  // Plans, segment offsets and record fields are all computed from the listed size, and reading a
  // mapping past the end of a shrunken file would raise SIGBUS.
  if (static_cast<std::uint64_t>(info.st_size) != size) {
    return fail(IoFailure::message(path.string() + " changed size while it was read"));
  }
  // mmap refuses a length of zero, so an empty file is returned without a mapping.
  if (size == 0) return mapped;
  mapped->length = static_cast<std::size_t>(size);
  mapped->address = ::mmap(nullptr, mapped->length, PROT_READ, MAP_PRIVATE, mapped->fd.get(), 0);
  if (mapped->address == MAP_FAILED) return fail(IoFailure::from_errno(errno));
  return mapped;
}

Result<std::string> hash_file(const fs::path& path, std::uint64_t size) {
  auto mapped = TRY(map_file(path, size));
  Sha256 digest;
  // With no mapping there is nothing to feed in, and an empty file gets the digest of zero bytes.
  if (size) {
    ::madvise(mapped->address, mapped->length, MADV_SEQUENTIAL);
    digest.update({mapped->bytes(), mapped->length});
  }
  return digest.finish_hex();
}

struct CctxDeleter {
  void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};

LauncherError zstd_failure(std::size_t code) {
  return IoFailure::message(std::string("zstd: ") + ZSTD_getErrorName(code));
}

// The smallest power of two that holds `bytes`, from 1 KiB up to the format's limit: 3 MiB gives
// 22, as 2^21 is 2 MiB and 2^22 is 4 MiB.
unsigned window_log_for(std::uint64_t bytes) {
  unsigned log = 10;
  while (log < patch::kMaxWindowLog && (1ull << log) < bytes) ++log;
  return log;
}

// One frame: `input` compressed (against `ref`, when given) and appended to `out`.
Result<std::uint64_t> compress_frame(ZSTD_CCtx* context, std::span<const std::byte> input,
                                     std::span<const std::byte> ref, int out) {
  // The context is used again for frame after frame, so parameters and state of the last one are
  // cleared first.
  ZSTD_CCtx_reset(context, ZSTD_reset_session_and_parameters);
  ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel,
                         input.size() <= kThoroughLimit ? kLevel : kLargeLevel);
  ZSTD_CCtx_setParameter(context, ZSTD_c_enableLongDistanceMatching, 1);
  // The window has to span the old bytes as well as the new ones, or matches at the start of `ref`
  // would fall out of reach towards the end of the input.
  unsigned window = window_log_for(input.size() + ref.size());
  ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, static_cast<int>(std::max(window, 20u)));
  // The frame header then carries the size, and zstd reports an error if the input turns out to
  // have another length.
  ZSTD_CCtx_setPledgedSrcSize(context, input.size());
  if (!ref.empty()) {
    // zstd keeps a pointer to the prefix and makes no copy, so the mapping behind `ref` must live
    // until the frame is finished. Decoding needs exactly the same bytes as prefix.
    if (auto code = ZSTD_CCtx_refPrefix(context, ref.data(), ref.size()); ZSTD_isError(code)) {
      return fail(zstd_failure(code));
    }
  }
  std::vector<char> buffer(ZSTD_CStreamOutSize());
  ZSTD_inBuffer in{input.data(), input.size(), 0};
  std::uint64_t written = 0;
  while (true) {
    ZSTD_outBuffer chunk{buffer.data(), buffer.size(), 0};
    // ZSTD_e_end with the whole input ends the frame. The return value is what is still to be
    // flushed, so the loop runs on until it is 0, even after all input is consumed.
    std::size_t left = ZSTD_compressStream2(context, &chunk, &in, ZSTD_e_end);
    if (ZSTD_isError(left)) return fail(zstd_failure(left));
    TRY(write_all(out, {buffer.data(), chunk.pos}));
    written += chunk.pos;
    if (left == 0) return written;
  }
}

// How one new file is made, as planned before anything is compressed.
struct Plan {
  // These pointers lead into the lists given to write_patch and own nothing.
  const HashedEntry* entry = nullptr;
  patch::Source source = patch::Source::Data;
  const HashedEntry* old = nullptr;  // Old and Delta
  // In the order of the file's bytes, which is also the order of the frames in `frames`.
  std::vector<patch::Segment> segments;
  fs::path frames;  // the compressed segments, one after the other
};

// The old file a changed file is decoded against: its own path, else the file of the same
// name whose size is nearest.
const HashedEntry* most_similar(const HashedEntry& file,
                                const std::unordered_map<std::string, const HashedEntry*>& by_path,
                                const std::multimap<std::string, const HashedEntry*>& by_name) {
  // The same path wins whatever its size, even if a file elsewhere is closer.
  if (auto same = by_path.find(file.entry.name); same != by_path.end()) return same->second;
  const HashedEntry* best = nullptr;
  auto [first, last] = by_name.equal_range(fs::path(file.entry.name).filename().string());
  // For a new file of 100 bytes and old ones of 70 and 120, the distances are 30 and 20 and the
  // second is taken. On a tie the one listed first in the old build stays.
  for (auto it = first; it != last; ++it) {
    auto distance = [&](const HashedEntry* old) {
      auto a = old->entry.size, b = file.entry.size;
      // The sizes are unsigned, so the smaller is subtracted from the larger; the other way round
      // would wrap to a huge distance.
      return a > b ? a - b : b - a;
    };
    if (!best || distance(it->second) < distance(best)) best = it->second;
  }
  return best;
}

// Compresses one planned file into plan.frames and fills plan.segments. It writes only to its own
// plan and frame file, which lets several threads run it at once.
Result<void> encode(Plan& plan, ZSTD_CCtx* context) {
  const auto& entry = plan.entry->entry;
  auto input = TRY(map_file(entry.source, entry.size));
  std::unique_ptr<Mapped> old;
  if (plan.source == patch::Source::Delta) old = TRY(map_file(plan.old->entry.source, plan.old->entry.size));
  UniqueFd out(TRY(noted(io_call(::open(plan.frames.c_str(),
                                        O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)),
                         plan.frames.string())));
  std::uint64_t old_size = old ? plan.old->entry.size : 0;
  bool whole = entry.size + old_size <= kWindow - kMargin;
  for (std::uint64_t offset = 0; offset < entry.size;) {
    patch::Segment segment;
    segment.out_size = whole ? entry.size : std::min(kSegment, entry.size - offset);
    if (old) {
      // With old and new file both 1200 MiB, the segments start at 0, 512 and 1024 MiB. They see
      // the old ranges 0 to 768, 256 to 1200 and 768 to 1200 MiB. Past the end of a shorter old
      // file, start and end both clamp to its size and the range is empty.
      segment.ref_offset = whole ? 0 : std::min(old_size, offset > kMargin ? offset - kMargin : 0);
      auto ref_end = whole ? old_size : std::min(old_size, offset + segment.out_size + kMargin);
      segment.ref_size = ref_end > segment.ref_offset ? ref_end - segment.ref_offset : 0;
    }
    std::span<const std::byte> ref;
    if (segment.ref_size) ref = {old->bytes() + segment.ref_offset, segment.ref_size};
    // The frame's length is kept because frames lie back to back in one file with nothing between
    // them; the copying step in write_patch splits them by this number.
    segment.frame_size = TRY(compress_frame(
        context, {input->bytes() + offset, static_cast<std::size_t>(segment.out_size)}, ref,
        out.get()));
    // A segment without old bytes is a plain frame, and its offset is written as 0 rather than the
    // clamped end of the old file.
    if (segment.ref_size == 0) segment.ref_offset = 0;
    plan.segments.push_back(segment);
    offset += segment.out_size;
  }
  // Closing can report a write error that the writes did not, so its result counts as the result
  // of the file.
  return out.close();
}

// `hex` must be a well-formed digest, as the parse result is used unchecked. Only entries of type
// File have one.
void append_digest(std::string& out, const std::string& hex) {
  auto digest = *patch::digest_from_hex(hex);
  out.append(reinterpret_cast<const char*>(digest.data()), digest.size());
}

// The fields that folder, link and file records share, in the order they are written. Zigzag keeps
// times before 1970 short, as a negative number would otherwise take the longest varint.
void append_common(std::string& out, patch::Tag tag, const BuildEntry& entry) {
  out.push_back(static_cast<char>(tag));
  patch::append_text(out, entry.name);
  patch::append_varint(out, entry.permissions);
  // Whole seconds: the archive carries no more, so a fresh install has no more either.
  patch::append_varint(out, patch::zigzag(entry.modified.tv_sec));
}

}  // namespace

Result<std::vector<HashedEntry>> hash_entries(std::vector<BuildEntry> entries) {
  // Sized before the threads start, so each job fills its own element and the vector never moves
  // under them.
  std::vector<HashedEntry> hashed(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) hashed[i].entry = std::move(entries[i]);
  TRY(run_parallel(hashed.size(), [&](std::size_t i) -> Result<void> {
    auto& item = hashed[i];
    // Folders and links keep an empty sha256.
    if (item.entry.type == BuildEntry::Type::File) {
      item.sha256 = TRY(hash_file(item.entry.source, item.entry.size));
    }
    return {};
  }));
  return hashed;
}

Result<std::vector<HashedEntry>> hash_build(const fs::path& root) {
  return hash_entries(TRY(list_build_tree(root)));
}

Result<WrittenPatch> write_patch(const std::vector<HashedEntry>& old_build,
                                 const std::vector<HashedEntry>& new_build, const PatchEnds& ends,
                                 const fs::path& out_path, const fs::path& scratch) {
  std::unordered_map<std::string, const HashedEntry*> old_by_path;
  std::unordered_map<std::string, const HashedEntry*> old_by_digest;
  std::multimap<std::string, const HashedEntry*> old_by_name;
  for (const auto& old : old_build) {
    if (old.entry.type != BuildEntry::Type::File) continue;
    old_by_path[old.entry.name] = &old;
    // emplace keeps the first old file with a given digest; duplicates would serve equally well,
    // their bytes being the same.
    old_by_digest.emplace(old.sha256, &old);
    old_by_name.emplace(fs::path(old.entry.name).filename().string(), &old);
  }

  // 1. What each new file is made of.
  std::vector<Plan> plans;
  std::uint64_t build_bytes = 0;
  std::uint64_t written_bytes = 0;
  for (const auto& file : new_build) {
    if (file.entry.type != BuildEntry::Type::File) continue;
    Plan plan;
    plan.entry = &file;
    build_bytes += file.entry.size;
    // The own path is tried before the digest, so an unchanged file is named by an empty text in
    // its record even when the same bytes also exist elsewhere.
    if (auto same = old_by_path.find(file.entry.name);
        same != old_by_path.end() && same->second->sha256 == file.sha256) {
      plan.source = patch::Source::Old;
      plan.old = same->second;
    } else if (auto moved = old_by_digest.find(file.sha256);
               moved != old_by_digest.end() && file.entry.size > 0) {
      // Empty files are kept out of this branch, since all of them share one digest and would be
      // tied to some unrelated old file. They end up as Data with no segments.
      plan.source = patch::Source::Old;
      plan.old = moved->second;
    } else {
      plan.old = file.entry.size ? most_similar(file, old_by_path, old_by_name) : nullptr;
      // An empty old file offers nothing to match against, so the new file is compressed alone.
      if (plan.old && plan.old->entry.size == 0) plan.old = nullptr;
      plan.source = plan.old ? patch::Source::Delta : patch::Source::Data;
      // The index of the plan makes the name unique, as plans.size() is read before this plan is
      // added.
      plan.frames = scratch / (std::to_string(plans.size()) + ".frames");
      // Counts the size of the finished file, not the compressed size.
      written_bytes += file.entry.size;
    }
    plans.push_back(std::move(plan));
  }

  // 2. The frames, on both cores, largest first so that the last one does not run alone.
  std::vector<Plan*> to_encode;
  // Pointers are taken only now that `plans` is complete; adding another plan could move the
  // elements and leave them dangling.
  for (auto& plan : plans) {
    if (plan.source != patch::Source::Old && plan.entry->entry.size > 0) to_encode.push_back(&plan);
  }
  std::ranges::sort(to_encode, std::greater<>{}, [](const Plan* plan) { return plan->entry->entry.size; });
  TRY(run_parallel(to_encode.size(), [&](std::size_t i) -> Result<void> {
    // One context per thread, made on its first job and used again for the following ones, which
    // saves allocating zstd's large tables for each file.
    thread_local std::unique_ptr<ZSTD_CCtx, CctxDeleter> context(ZSTD_createCCtx());
    if (!context) return fail(IoFailure::message("out of memory"));
    return encode(*to_encode[i], context.get());
  }));

  // 3. The patch, front to back.
  auto staged = TRY(StagedFile::create(out_path));
  ::fchmod(staged.fd(), 0644);
  Sha256 digest;
  std::uint64_t size = 0;
  // Everything in the patch goes through here. Bytes written to the file by another way would be
  // missing from the digest and size that are returned.
  auto emit = [&](const std::string& bytes) -> Result<void> {
    digest.update({reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()});
    size += bytes.size();
    return write_all(staged.fd(), bytes);
  };
  std::string head(patch::kMagic);
  // The format version as four bytes, lowest first: 1 would be 01 00 00 00.
  for (int i = 0; i < 4; ++i) head.push_back(static_cast<char>((patch::kFormatVersion >> (8 * i)) & 0xff));
  patch::append_text(head, ends.from_version);
  patch::append_text(head, ends.from_build_id);
  patch::append_text(head, ends.to_version);
  patch::append_text(head, ends.to_build_id);
  // Counts files, folders and links of the new build. Removed records are not included, so their
  // end is marked by the End tag.
  patch::append_varint(head, new_build.size());
  patch::append_varint(head, build_bytes);
  patch::append_varint(head, written_bytes);
  TRY(emit(head));

  // There is one plan per file, in the order of new_build. Folders and links leave the loop early
  // and must not advance this iterator, or later files would get each other's frames.
  auto plan = plans.begin();
  for (const auto& item : new_build) {
    const auto& entry = item.entry;
    std::string record;
    switch (entry.type) {
      case BuildEntry::Type::Directory:
        append_common(record, patch::Tag::Folder, entry);
        TRY(emit(record));
        continue;
      case BuildEntry::Type::Symlink:
        append_common(record, patch::Tag::Link, entry);
        patch::append_text(record, entry.link_target);
        TRY(emit(record));
        continue;
      case BuildEntry::Type::File:
        break;
    }
    const Plan& file = *plan++;
    append_common(record, patch::Tag::File, entry);
    patch::append_varint(record, entry.size);
    append_digest(record, item.sha256);
    record.push_back(static_cast<char>(file.source));
    // An old file at the same path is named by an empty text.
    const std::string& old_name = file.old ? file.old->entry.name : entry.name;
    // A file now at b/x.dat that was a/x.dat carries the text "a/x.dat".
    std::string_view old_path = old_name == entry.name ? std::string_view() : old_name;
    if (file.source == patch::Source::Old) {
      patch::append_text(record, old_path);
      TRY(emit(record));
      continue;
    }
    // The frames decode only against these exact old bytes, so the record states their size and
    // digest too.
    if (file.source == patch::Source::Delta) {
      patch::append_text(record, old_path);
      patch::append_varint(record, file.old->entry.size);
      append_digest(record, file.old->sha256);
    }
    patch::append_varint(record, file.segments.size());
    TRY(emit(record));
    UniqueFd frames;
    // An empty file has zero segments and no frame file was made for it.
    if (!file.segments.empty()) {
      frames = UniqueFd(TRY(io_call(::open(file.frames.c_str(), O_RDONLY | O_CLOEXEC))));
    }
    for (const auto& segment : file.segments) {
      std::string fields;
      patch::append_varint(fields, segment.out_size);
      patch::append_varint(fields, segment.ref_offset);
      patch::append_varint(fields, segment.ref_size);
      patch::append_varint(fields, segment.frame_size);
      TRY(emit(fields));
      // The frame bytes go through the digest too.
      std::string chunk;
      // Copies in pieces of at most 1 MiB. A short read is normal, so the chunk is cut to what
      // arrived before it is emitted, and `left` falls by that amount only.
      for (std::uint64_t left = segment.frame_size; left > 0;) {
        chunk.resize(static_cast<std::size_t>(std::min<std::uint64_t>(left, 1 << 20)));
        ssize_t got = ::read(frames.get(), chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return fail(IoFailure::message("a frame file ended early"));
        chunk.resize(static_cast<std::size_t>(got));
        TRY(emit(chunk));
        left -= static_cast<std::uint64_t>(got);
      }
    }
    // Removed once copied, so that scratch space shrinks while the patch grows.
    if (!file.frames.empty()) ::unlink(file.frames.c_str());
  }
  // What goes away: old paths the new build does not have.
  std::unordered_set<std::string> kept;
  // Names of every type are kept. A moved file's old path is listed as removed unless something in
  // the new build has that name.
  for (const auto& item : new_build) kept.insert(item.entry.name);
  for (const auto& old : old_build) {
    if (kept.contains(old.entry.name)) continue;
    std::string record(1, static_cast<char>(patch::Tag::Removed));
    patch::append_text(record, old.entry.name);
    TRY(emit(record));
  }
  TRY(emit(std::string(1, static_cast<char>(patch::Tag::End))));
  TRY(staged.commit());
  return WrittenPatch{size, written_bytes, TRY(digest.finish_hex())};
}

}  // namespace tavon::release
