#pragma once
// The patch file: what makes one build of a game out of the build before it
// (docs/patch-format.md). Read front to back, once: a header, then one record per entry of
// the new build in path order (a folder before what it holds) with the compressed bytes of
// what it writes inline, then what goes away, then an end mark. Nothing in it needs an
// index of the build in memory.
//
// Integers are unsigned LEB128 ("varint"); a text is a varint length and its bytes; a
// digest is 32 raw bytes.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"
#include "unique_fd.hpp"

namespace tavon::patch {

inline constexpr std::string_view kMagic = "TAVPATCH";
// Raised whenever a launcher of the previous format could not read a patch right.
inline constexpr std::uint32_t kFormatVersion = 1;

// Sanity bounds of what a patch may declare, checked before anything is allocated.
inline constexpr std::size_t kMaxName = 4096;        // a path or a link target, in bytes
inline constexpr std::size_t kMaxLabel = 256;        // a version or build id
inline constexpr std::uint64_t kMaxEntries = 10'000'000;
inline constexpr std::uint64_t kMaxFileSize = 1ull << 46;  // 64 TiB
inline constexpr std::uint64_t kMaxSegments = 1ull << 20;
// A segment's output and the old bytes it refers to fit in zstd's largest window (2 GiB),
// so a file of any size is a run of segments, each with its own slice of the old file.
inline constexpr unsigned kMaxWindowLog = 31;

enum class Tag : char {
  Folder = 'd',
  File = 'f',
  Link = 'l',
  Removed = 'r',
  End = 'e',
};

// Where a file's bytes come from.
enum class Source : char {
  Old = 'o',    // an old file with exactly these bytes (at any path)
  Delta = 'x',  // segments decoded against an old file
  Data = 'n',   // segments decoded on their own
};

using Digest = std::array<unsigned char, 32>;

struct Header {
  std::string from_version;
  std::string from_build_id;
  std::string to_version;
  std::string to_build_id;
  std::uint64_t entry_count = 0;    // folders, files and links of the new build
  std::uint64_t build_bytes = 0;    // the sizes of all its files, added up
  std::uint64_t written_bytes = 0;  // of those, the bytes not taken whole from the old build
};

struct Entry {
  Tag tag = Tag::End;
  std::string path;  // relative, "/"-separated
  std::uint32_t mode = 0;
  std::int64_t mtime = 0;  // whole seconds, as the archive carries them
  // Files.
  std::uint64_t size = 0;
  Digest sha256{};
  Source source = Source::Data;
  std::string old_path;  // Old and Delta; written empty when it is `path`
  std::uint64_t old_size = 0;
  Digest old_sha256{};            // Delta; for Old it is `sha256`
  std::uint64_t segment_count = 0;  // Delta and Data; the segments follow the entry
  // Links.
  std::string link_target;
};

struct Segment {
  std::uint64_t out_size = 0;    // bytes this segment adds to the file
  std::uint64_t ref_offset = 0;  // the slice of the old file it is decoded against (Delta)
  std::uint64_t ref_size = 0;
  std::uint64_t frame_size = 0;  // the zstd frame's length, which follows
};

// Reads a patch front to back through a small buffer. Every failure is an "install: "
// error saying what is wrong with the patch; none of them is fatal to the launcher.
class Reader {
 public:
  // Takes the file; checks the magic and the format version, and reads the header.
  static Result<Reader> open(UniqueFd file);

  const Header& header() const { return header_; }
  // The next record; Tag::End once the patch is over (then nothing may follow it).
  Result<Entry> next_entry();
  // The next segment of the current file entry, then its frame through read_frame.
  Result<Segment> next_segment();
  // Up to `room` bytes of the current frame; an empty answer when the frame is over.
  Result<std::string_view> read_frame(std::size_t room);
  // Bytes of the patch read so far.
  std::uint64_t offset() const { return consumed_; }

 private:
  explicit Reader(UniqueFd file, std::uint64_t size);
  Result<void> fill(std::size_t wanted);
  Result<std::uint8_t> byte();
  Result<std::uint64_t> varint();
  Result<std::string> text(std::size_t limit, std::string_view what);
  Result<Digest> digest();
  Result<Header> read_header();

  UniqueFd file_;
  std::uint64_t size_ = 0;      // the file's length
  std::uint64_t consumed_ = 0;  // what the caller has taken
  std::string buffer_;
  std::size_t start_ = 0;  // unread bytes are buffer_[start_, end_)
  std::size_t end_ = 0;
  std::uint64_t frame_left_ = 0;
  std::uint64_t segments_left_ = 0;
  bool ended_ = false;
  Header header_;
};

LauncherError malformed(std::string_view what);

// The LEB128 encoding the format uses, for writers.
void append_varint(std::string& out, std::uint64_t value);
void append_text(std::string& out, std::string_view text);

// Whole seconds as varints: zig-zag, so that a time before 1970 fits too.
std::uint64_t zigzag(std::int64_t value);
std::int64_t unzigzag(std::uint64_t value);

std::string digest_hex(const Digest& digest);
std::optional<Digest> digest_from_hex(std::string_view hex);

}  // namespace tavon::patch
