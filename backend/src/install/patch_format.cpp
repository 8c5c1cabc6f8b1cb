/*
 * Reads a patch as a forward-only stream of checked records, and holds the small encoders that
 * mirror the number and text decoding. Reader::open checks the magic, the version and the header;
 * after that the caller alternates next_entry with, for files that carry segments, next_segment
 * and read_frame until each frame is used up. The methods share one buffer and the counters
 * frame_left_ and segments_left_, which refuse calls made out of order. Limits are tested before a
 * stated length is used.
 */
#include "install/patch_format.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "text.hpp"

namespace tavon::patch {
namespace {

// Also the longest run of bytes fill() can provide at once.
constexpr std::size_t kBufferSize = 1 << 20;

bool is_tag(std::uint8_t value) {
  switch (static_cast<Tag>(value)) {
    case Tag::Folder:
    case Tag::File:
    case Tag::Link:
    case Tag::Removed:
    case Tag::End:
      return true;
  }
  return false;
}

}  // namespace

LauncherError malformed(std::string_view what) {
  return LauncherError::install("the patch is malformed: " + std::string(what));
}

// The size is taken once, at opening; frame lengths and the end of the patch are checked against
// it.
Reader::Reader(UniqueFd file, std::uint64_t size) : file_(std::move(file)), size_(size) {
  buffer_.resize(kBufferSize);
}

Result<Reader> Reader::open(UniqueFd file) {
  struct stat info {};
  TRY(io_call(::fstat(file.get(), &info)));
  if (!S_ISREG(info.st_mode)) return fail(malformed("not a file"));
  Reader reader(std::move(file), static_cast<std::uint64_t>(info.st_size));
  TRY(reader.fill(kMagic.size() + 4));
  std::string_view head(reader.buffer_.data() + reader.start_, kMagic.size() + 4);
  if (head.substr(0, kMagic.size()) != kMagic) return fail(malformed("not a patch file"));
  std::uint32_t version = 0;
  // Least significant byte first: the bytes 2, 1, 0, 0 give 2 + 256 = 258.
  for (std::size_t i = 0; i < 4; ++i) {
    version |= static_cast<std::uint32_t>(static_cast<unsigned char>(head[kMagic.size() + i]))
               << (8 * i);
  }
  reader.start_ += head.size();
  reader.consumed_ += head.size();
  // Tested before the header is read, since another version may lay it out differently.
  if (version != kFormatVersion) {
    return fail(LauncherError::install("the patch has format version " + std::to_string(version) +
                                       "; this launcher reads version " +
                                       std::to_string(kFormatVersion)));
  }
  reader.header_ = TRY(reader.read_header());
  return reader;
}

// Makes at least `wanted` unread bytes available at start_, without consuming them. Unread bytes
// may move to the front of the buffer, so a view from read_frame is good only until the next call
// that fills.
Result<void> Reader::fill(std::size_t wanted) {
  if (end_ - start_ >= wanted) return {};
  if (wanted > buffer_.size()) return fail(malformed("a record is too long"));
  std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
  end_ -= start_;
  start_ = 0;
  while (end_ < wanted) {
    ssize_t got = ::read(file_.get(), buffer_.data() + end_, buffer_.size() - end_);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(IoFailure::from_errno(errno));
    if (got == 0) return fail(malformed("it ends early"));
    end_ += static_cast<std::size_t>(got);
  }
  return {};
}

Result<std::uint8_t> Reader::byte() {
  TRY(fill(1));
  ++consumed_;
  return static_cast<std::uint8_t>(buffer_[start_++]);
}

// Seven bits per byte, lowest first, the top bit meaning that more follow: 0xAC 0x02 gives 44 + (2
// << 7) = 300. The tenth byte has room for one bit only, so a larger value there, or a
// continuation past it, is refused rather than cut off.
Result<std::uint64_t> Reader::varint() {
  std::uint64_t value = 0;
  for (unsigned shift = 0; shift < 64; shift += 7) {
    std::uint8_t next = TRY(byte());
    std::uint64_t bits = next & 0x7f;
    if (shift == 63 && bits > 1) break;
    value |= bits << shift;
    if ((next & 0x80) == 0) return value;
  }
  return fail(malformed("a number is too large"));
}

Result<std::string> Reader::text(std::size_t limit, std::string_view what) {
  std::uint64_t length = TRY(varint());
  if (length > limit) return fail(malformed(std::string(what) + " is too long"));
  TRY(fill(static_cast<std::size_t>(length)));
  std::string value(buffer_.data() + start_, static_cast<std::size_t>(length));
  start_ += value.size();
  consumed_ += value.size();
  // Paths are later passed to system calls as C strings, where a NUL would silently shorten the
  // name that was checked.
  if (value.find('\0') != std::string::npos) {
    return fail(malformed(std::string(what) + " holds a NUL byte"));
  }
  return value;
}

Result<Digest> Reader::digest() {
  TRY(fill(32));
  Digest value;
  std::memcpy(value.data(), buffer_.data() + start_, value.size());
  start_ += value.size();
  consumed_ += value.size();
  return value;
}

Result<Header> Reader::read_header() {
  Header header;
  header.from_version = TRY(text(kMaxLabel, "a version"));
  header.from_build_id = TRY(text(kMaxLabel, "a build id"));
  header.to_version = TRY(text(kMaxLabel, "a version"));
  header.to_build_id = TRY(text(kMaxLabel, "a build id"));
  header.entry_count = TRY(varint());
  header.build_bytes = TRY(varint());
  header.written_bytes = TRY(varint());
  if (header.entry_count > kMaxEntries) return fail(malformed("it has too many entries"));
  if (header.written_bytes > header.build_bytes) {
    return fail(malformed("it writes more bytes than the build holds"));
  }
  return header;
}

Result<Entry> Reader::next_entry() {
  if (ended_) return fail(malformed("a record follows the end"));
  // Unread segments would otherwise be parsed as the next record.
  if (frame_left_ != 0 || segments_left_ != 0) {
    return fail(malformed("a file's segments were not all read"));
  }
  Entry entry;
  std::uint8_t tag = TRY(byte());
  if (!is_tag(tag)) return fail(malformed("unknown record " + std::to_string(tag)));
  entry.tag = static_cast<Tag>(tag);
  if (entry.tag == Tag::End) {
    ended_ = true;
    // The End record must be the file's last byte, so nothing can be appended unnoticed.
    if (consumed_ != size_) return fail(malformed("bytes follow its end"));
    return entry;
  }
  entry.path = TRY(text(kMaxName, "a path"));
  if (entry.tag == Tag::Removed) return entry;
  std::uint64_t mode = TRY(varint());
  if (mode > 07777) return fail(malformed("a mode is out of range"));
  entry.mode = static_cast<std::uint32_t>(mode);
  // Zigzag keeps times before 1970 short: -1 is stored as 1.
  entry.mtime = unzigzag(TRY(varint()));
  if (entry.tag == Tag::Link) {
    entry.link_target = TRY(text(kMaxName, "a link target"));
    return entry;
  }
  if (entry.tag == Tag::Folder) return entry;

  entry.size = TRY(varint());
  if (entry.size > kMaxFileSize) return fail(malformed("a file is too large"));
  entry.sha256 = TRY(digest());
  std::uint8_t source = TRY(byte());
  switch (static_cast<Source>(source)) {
    case Source::Old:
      entry.source = Source::Old;
      entry.old_path = TRY(text(kMaxName, "a path"));
      if (entry.old_path.empty()) entry.old_path = entry.path;  // the same path
      // The file is unchanged, so one size and one digest describe both builds; it has no
      // segments.
      entry.old_size = entry.size;
      entry.old_sha256 = entry.sha256;
      return entry;
    case Source::Delta:
      entry.source = Source::Delta;
      entry.old_path = TRY(text(kMaxName, "a path"));
      if (entry.old_path.empty()) entry.old_path = entry.path;
      entry.old_size = TRY(varint());
      if (entry.old_size > kMaxFileSize) return fail(malformed("an old file is too large"));
      entry.old_sha256 = TRY(digest());
      break;
    case Source::Data:
      entry.source = Source::Data;
      break;
    default:
      return fail(malformed("unknown file source " + std::to_string(source)));
  }
  entry.segment_count = TRY(varint());
  if (entry.segment_count > kMaxSegments) return fail(malformed("a file has too many segments"));
  // From here next_entry fails until next_segment and read_frame have used up this many segments.
  segments_left_ = entry.segment_count;
  return entry;
}

Result<Segment> Reader::next_segment() {
  // The last frame must be read to its end before the next segment.
  if (segments_left_ == 0 || frame_left_ != 0) return fail(malformed("a segment is out of place"));
  Segment segment;
  segment.out_size = TRY(varint());
  segment.ref_offset = TRY(varint());
  segment.ref_size = TRY(varint());
  segment.frame_size = TRY(varint());
  if (segment.frame_size > size_ - consumed_) return fail(malformed("a frame runs past its end"));
  // Both sizes are tested alone first, so their sum cannot wrap. Together they must fit the
  // largest window, which keeps the whole reference within the decoder's reach.
  if (segment.out_size > (1ull << kMaxWindowLog) || segment.ref_size > (1ull << kMaxWindowLog) ||
      segment.out_size + segment.ref_size > (1ull << kMaxWindowLog)) {
    return fail(malformed("a segment is too large"));
  }
  --segments_left_;
  frame_left_ = segment.frame_size;
  return segment;
}

Result<std::string_view> Reader::read_frame(std::size_t room) {
  if (frame_left_ == 0) return std::string_view();
  // Refills only an empty buffer, so a chunk may be shorter than `room`. An empty view means that
  // the frame is over, not that data is late.
  if (start_ == end_) TRY(fill(1));
  std::size_t take = std::min<std::uint64_t>({room, frame_left_, end_ - start_});
  std::string_view chunk(buffer_.data() + start_, take);
  start_ += take;
  consumed_ += take;
  frame_left_ -= take;
  return chunk;
}

// The reverse of Reader::varint: 300 becomes 0xAC, 0x02, and 0 still takes one byte.
void append_varint(std::string& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

void append_text(std::string& out, std::string_view text) {
  append_varint(out, text.size());
  out.append(text);
}

// Folds the sign into the lowest bit so that small negatives stay short: 0, -1, 1, -2 become 0, 1,
// 2, 3.
std::uint64_t zigzag(std::int64_t value) {
  return (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63);
}

std::int64_t unzigzag(std::uint64_t value) {
  // The low bit picks the mask, 0 or -1: for 3, 1 ^ -1 is -2.
  return static_cast<std::int64_t>(value >> 1) ^ -static_cast<std::int64_t>(value & 1);
}

std::string digest_hex(const Digest& digest) { return to_hex(digest); }

std::optional<Digest> digest_from_hex(std::string_view hex) {
  auto bytes = from_hex(hex);
  // The length is tested before the copy, which takes exactly 32 bytes.
  if (!bytes || bytes->size() != 32) return std::nullopt;
  Digest digest;
  std::memcpy(digest.data(), bytes->data(), digest.size());
  return digest;
}

}  // namespace tavon::patch
