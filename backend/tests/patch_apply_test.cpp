// The applier against patches made by hand: what a hostile patch may not do, whatever its
// digest; and the publish proof's comparison of a made build with the one published.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <zstd.h>

#include <fstream>

#include "install/patch_apply.hpp"
#include "install/patch_format.hpp"
#include "install/sha256.hpp"
#include "patch_writer.hpp"
#include "release_patches.hpp"
#include "support/fixtures.hpp"

namespace tavon {
namespace {

namespace fs = std::filesystem;

// Both the header that text() writes and the call to apply_patch use these ends, so a refusal here
// is never about a patch meant for another build.
const PatchEnds kEnds{"1.0.0", "b1", "1.0.1", "b2"};

// The patch holds the digest as raw bytes, so the hex that Sha256 gives is turned back into bytes
// first.
std::string digest_bytes(std::string_view bytes) {
  Sha256 digest;
  digest.update({reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()});
  auto hex = *digest.finish_hex();
  auto raw = *patch::digest_from_hex(hex);
  return std::string(reinterpret_cast<const char*>(raw.data()), raw.size());
}

// A patch written record by record, its header counted from what was added.
class PatchText {
 public:
  PatchText& folder(const std::string& path) {
    head(patch::Tag::Folder, path, 0755);
    return *this;
  }
  PatchText& link(const std::string& path, const std::string& target) {
    head(patch::Tag::Link, path, 0777);
    patch::append_text(body_, target);
    return *this;
  }
  // A file of `content`, as one zstd frame of its own.
  PatchText& file(const std::string& path, const std::string& content,
                  std::optional<std::uint64_t> stated_size = std::nullopt) {
    head(patch::Tag::File, path, 0644);
    // A stated size replaces the real one in the record and in the header's counts, while the
    // digest and the frame still come from the real content. That lets a one-byte file claim 2^50
    // bytes in a patch that is otherwise consistent.
    auto size = stated_size.value_or(content.size());
    patch::append_varint(body_, size);
    body_ += digest_bytes(content);
    body_.push_back(static_cast<char>(patch::Source::Data));
    std::string frame(ZSTD_compressBound(content.size()), '\0');
    // The buffer starts at zstd's worst-case length and is then cut to what was written, as the
    // frame's length is stored before it.
    frame.resize(ZSTD_compress(frame.data(), frame.size(), content.data(), content.size(), 3));
    // Empty content has no frame: a zero is written and the record ends there.
    patch::append_varint(body_, content.empty() ? 0 : 1);
    if (!content.empty()) {
      patch::append_varint(body_, size);
      patch::append_varint(body_, 0);
      patch::append_varint(body_, 0);
      patch::append_varint(body_, frame.size());
      body_ += frame;
    }
    bytes_ += size;
    return *this;
  }
  // Stores no content, only the size and digest that the old file must match. Passing a `content`
  // that differs from the old file makes a patch for some other old build.
  PatchText& from_old(const std::string& path, const std::string& old_path,
                      const std::string& content) {
    head(patch::Tag::File, path, 0644);
    patch::append_varint(body_, content.size());
    body_ += digest_bytes(content);
    body_.push_back(static_cast<char>(patch::Source::Old));
    patch::append_text(body_, old_path);
    old_bytes_ += content.size();
    return *this;
  }

  std::string text() const {
    std::string out(patch::kMagic);
    // The length is given because the literal has zero bytes in it, and a plain C string would end
    // after the first byte.
    out += std::string("\x01\x00\x00\x00", 4);
    for (const auto* label : {&kEnds.from_version, &kEnds.from_build_id, &kEnds.to_version,
                              &kEnds.to_build_id}) {
      patch::append_text(out, *label);
    }
    patch::append_varint(out, entries_);
    // The total covers files from both sources, and the next number only those carried in the
    // patch. An 11-byte file() and a 10-byte from_old() give 21 and then 11.
    patch::append_varint(out, bytes_ + old_bytes_);
    patch::append_varint(out, bytes_);
    return out + body_ + "e";
  }

 private:
  // Starts every kind of record the same way and counts it, so the header's entry count cannot
  // drift from the body. The time is signed, hence the zigzag before the varint.
  void head(patch::Tag tag, const std::string& path, std::uint32_t mode) {
    ++entries_;
    body_.push_back(static_cast<char>(tag));
    patch::append_text(body_, path);
    patch::append_varint(body_, mode);
    patch::append_varint(body_, patch::zigzag(1'700'000'000));
  }

  // Only the records are kept here. The header needs the final counts, so text() writes it in
  // front when the patch is complete.
  std::string body_;
  std::uint64_t entries_ = 0;
  std::uint64_t bytes_ = 0;
  std::uint64_t old_bytes_ = 0;
};

// Holds plain values, as the temporary folder is gone by the time a test looks at them.
struct Applied {
  Result<patch::Header> result;
  std::vector<std::string> outside;  // what appeared beside the staging folder
};

// Staging sits alone inside "work", so a path that climbs one level out of it, such as
// ../escape.txt or a/../../escape.txt, would leave a file beside it for the loop to find. The old
// build and the patch stay outside "work" so that they are not mistaken for one.
Applied apply_text(const std::string& text) {
  test::TempDir dir;
  fs::create_directories(dir.path() / "old");
  test::write_text(dir.path() / "old" / "keep.txt", "kept bytes");
  fs::create_directories(dir.path() / "work" / "staging");
  test::write_text(dir.path() / "patch", text);
  Applied applied{apply_patch(dir.path() / "patch", dir.path() / "old",
                              dir.path() / "work" / "staging", kEnds),
                  {}};
  for (const auto& entry : fs::directory_iterator(dir.path() / "work")) {
    if (entry.path().filename() != "staging") applied.outside.push_back(entry.path().string());
  }
  return applied;
}

// One record of each kind, with the folder ahead of what goes into it. The moved file states the
// same bytes that apply_text puts in keep.txt, so its digest matches.
TEST(PatchApplyTest, AWellFormedPatchMakesItsBuild) {
  auto applied = apply_text(PatchText()
                                .folder("Game.app")
                                .file("Game.app/data.bin", "new content")
                                .from_old("Game.app/moved.txt", "keep.txt", "kept bytes")
                                .link("Game.app/alias", "data.bin")
                                .text());
  ASSERT_TRUE(applied.result) << applied.result.error().display();
}

TEST(PatchApplyTest, HostilePatchesAreRefusedAndWriteNothingOutside) {
  struct Case {
    const char* name;
    std::string text;
    const char* error;
  };
  std::string future = PatchText().folder("a").text();
  // The format number follows the magic with its lowest byte first, so changing this one byte
  // turns version 1 into version 2.
  future[patch::kMagic.size()] = 2;
  // Each error is a part of the expected message, so a patch refused for another reason fails its
  // case. The two large sizes reach different checks: 2^50 bytes is over the applier's own limit,
  // while 2^42 (4 TiB) passes it and fails against the disk, which relies on the test machine
  // having less than that free.
  const Case cases[] = {
      {"parent", PatchText().file("../escape.txt", "x").text(), "is not a plain relative path"},
      {"absolute", PatchText().file("/tmp/escape.txt", "x").text(), "is not a plain relative path"},
      {"inner dots", PatchText().folder("a").file("a/../../escape.txt", "x").text(),
       "is not a plain relative path"},
      {"through a link",
       PatchText().link("out", "inside").file("out/escape.txt", "x").text(),
       "does not lead through folders"},
      {"link out", PatchText().link("up", "../../etc").text(), "points outside the build"},
      {"absolute link", PatchText().link("root", "/etc").text(), "points outside the build"},
      {"twins", PatchText().file("Data.txt", "a").file("data.txt", "b").text(), "Data.txt"},
      {"same name twice", PatchText().file("a.txt", "a").file("a.txt", "b").text(), "File exists"},
      {"an absurd size", PatchText().file("big.bin", "x", 1ull << 50).text(), "too large"},
      // Checked against the disk before a byte is written.
      {"a size beyond the disk", PatchText().file("big.bin", "x", 1ull << 42).text(), "io: "},
      {"old file elsewhere", PatchText().from_old("a.txt", "../old/keep.txt", "kept bytes").text(),
       "is not a plain relative path"},
      {"old file changed", PatchText().from_old("a.txt", "keep.txt", "other bytes!").text(),
       "is not the one the patch was made from"},
      {"future format", future, "format version 2"},
      {"not a patch", "PK\x03\x04 and the rest of a zip", "not a patch file"},
      {"cut short", PatchText().file("a.txt", "some text").text().substr(0, 60), "ends early"},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    auto applied = apply_text(test_case.text);
    // Must stop the test here, as the next line reads an error that a successful result does not
    // have.
    ASSERT_FALSE(applied.result);
    EXPECT_NE(applied.result.error().display().find(test_case.error), std::string::npos)
        << applied.result.error().display();
    EXPECT_EQ(applied.outside, std::vector<std::string>());
  }
}

// The proof of tavon-publish: a made build that differs from the published one in any way
// the launcher would keep is caught.
TEST(PatchApplyTest, TheProofSeesEveryDifference) {
  test::TempDir dir;
  auto build = dir.path() / "build";
  fs::create_directories(build / "Game.app");
  test::write_text(build / "Game.app" / "a.txt", "content");
  fs::create_symlink("a.txt", build / "Game.app" / "link");
  auto expected = release::hash_build(build);
  ASSERT_TRUE(expected);

  using Change = std::function<void(const fs::path&)>;
  // A null name marks the unchanged copy, which must show no difference; without it, a comparison
  // that always found one would pass the rest.
  const std::pair<const char*, Change> cases[] = {
      {nullptr, [](const fs::path&) {}},
      {"a.txt has other bytes",
       [](const fs::path& made) { test::write_text(made / "Game.app/a.txt", "c0ntent"); }},
      {"a.txt has another mode",
       [](const fs::path& made) { fs::permissions(made / "Game.app/a.txt", fs::perms(0600)); }},
      {"a.txt has another modification time",
       [](const fs::path& made) {
         fs::last_write_time(made / "Game.app/a.txt",
                             fs::last_write_time(made / "Game.app/a.txt") - std::chrono::hours(1));
       }},
      {"link links elsewhere",
       [](const fs::path& made) {
         // The old link has to go first, as create_symlink fails on a name that exists.
         fs::remove(made / "Game.app/link");
         fs::create_symlink("b.txt", made / "Game.app/link");
       }},
      {"extra.txt is not in the build",
       [](const fs::path& made) { test::write_text(made / "Game.app/extra.txt", ""); }},
      {"Game.app/a.txt is missing", [](const fs::path& made) { fs::remove(made / "Game.app/a.txt"); }},
  };
  for (const auto& [difference, change] : cases) {
    SCOPED_TRACE(difference ? difference : "same");
    auto made = dir.path() / "made";
    // Each case starts from a new copy, so one change cannot show up in the next.
    fs::remove_all(made);
    // Without copy_symlinks the link would be followed and arrive as a regular file, a difference
    // in every case.
    fs::copy(build, made, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    // Times as the build has them, as a copy does not keep them.
    auto same_times = [&](bool links) {
      for (const auto& item : *expected) {
        if ((item.entry.type == release::BuildEntry::Type::Symlink) != links) continue;
        // UTIME_OMIT leaves the access time alone, and AT_SYMLINK_NOFOLLOW sets the time of a link
        // itself, not of the file it points to.
        struct timespec times[2] = {{0, UTIME_OMIT}, item.entry.modified};
        ::utimensat(AT_FDCWD, (made / item.entry.name).c_str(), times, AT_SYMLINK_NOFOLLOW);
      }
    };
    // Files and folders get their times before the change, so that a changed time survives. Links
    // get theirs after it, so that the link made anew differs by its target and not also by its
    // time.
    same_times(false);
    change(made);
    same_times(true);
    auto found = release::build_difference(*expected, made);
    // Two layers: the result says whether the comparison could be made, and the optional inside it
    // holds the difference, if there is one.
    ASSERT_TRUE(found);
    if (!difference) {
      EXPECT_EQ(*found, std::nullopt);
    } else {
      ASSERT_TRUE(found->has_value());
      // Looks for the first four characters only, "a.tx", "link", "extr" or "Game", which tie the
      // message to the entry and leave its wording free.
      EXPECT_NE((*found)->find(std::string(difference).substr(0, 4)), std::string::npos) << **found;
    }
  }
}

}  // namespace
}  // namespace tavon
