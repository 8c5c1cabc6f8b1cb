/*
 * Runs the publish tool on small generated builds and checks its exit status, its error text and
 * the files it leaves in the release folder. The successful runs read the manifest back and
 * compare it with the archive on disk, while the refused runs compare the folder before and after.
 * Most of the tests go through Studio, which holds one case's folders and key and turns a short
 * list of changed options into a full command line. Several tests publish more than once into one
 * folder, so the order of their publishes and edits is part of what they check.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <functional>
#include <map>

#include "install/records.hpp"
#include "signing.hpp"
#include "support/archives.hpp"
#include "support/release_kit.hpp"

namespace tavon {
namespace {

namespace fs = std::filesystem;

// A small macOS-style build: a bundle with an executable program and a data file.
fs::path make_build(const fs::path& root) {
  // The program carries the bundle's own name, Game in Game.app. Renaming either one changes which
  // program checks apply, as the case with Game-bin and helper shows.
  auto program = root / "Game.app/Contents/MacOS/Game";
  test::write_text(program, "#!/bin/sh\n");
  // Without the exec bit publish refuses the bundle with status 2, so every test that expects
  // success depends on this line.
  fs::permissions(program, fs::perms(0755));
  test::write_text(root / "data.txt", "level 1\n");
  return root;
}

// The command line is the tool, then ten option and value pairs, then the two folders.
// Studio::publish relies on this shape: it looks for options before the last two entries and
// inserts new ones just ahead of them, so the folders must stay last.
std::vector<std::string> publish_args(const fs::path& build, const fs::path& out) {
  return {TAVON_PUBLISH,
          "--project",
          "Game",
          "--channel",
          "beta",
          "--version",
          "1.2.0",
          "--build-id",
          "b-77",
          "--executable",
          "Game.app",
          "--server-name",
          "Dev",
          "--server-host",
          "127.0.0.1",
          "--server-port",
          "7777",
          "--base-url",
          "http://127.0.0.1:1/",
          "--patch-notes-url",
          "https://notes.example/1.2.0",
          build.string(),
          out.string()};
}

// Keeps the order in which the object yields its keys, so a comparison with the result checks the
// order of the fields as well as their presence.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// Starts from a manifest of an older release that already lists a win64 build, then publishes a
// mac build over it. The win64 entry has to survive, while the version, build id and server must
// be replaced.
TEST(PublishTest, ManifestDescribesTheArchiveItNamesAndKeepsTheWin64Build) {
  test::TempDir dir;
  auto build = make_build(dir.path() / "build");
  auto out = dir.path() / "release";
  auto manifest_path = out / "manifest/morvek-dev.json";
  // Kept in a variable so that the same value can be written into the old manifest and compared
  // with the new one. The hash only needs the right length of 64 hex digits, as no such archive
  // exists here.
  Json win64 = {{"downloadUrl", "https://cdn.example/Game_1.1.0_win64.zip"},
                {"sha256", std::string(64, 'a')},
                {"sizeBytes", 5},
                {"executable", "Game.exe"}};
  test::write_text(manifest_path,
                   Json{{"project", "Game"},
                        {"channel", "beta"},
                        {"latestVersion", "1.1.0"},
                        {"buildId", "b-70"},
                        {"client", {{"win64", win64}}},
                        {"server", {{"name", "Old"}, {"host", "old.example"}, {"port", 1}}}}
                       .dump());

  auto run = test::run_tool(publish_args(build, out));
  // The rest reads files that only a successful run leaves, so a failure must end the test here
  // and show the tool's own error text.
  ASSERT_EQ(run.exit_code, 0) << run.err;

  auto archive = out / "builds/Game_1.2.0_mac.zip";
  auto manifest = Json::parse(test::read_text(manifest_path));
  // The expected names are not in alphabetical order, so this passes only if publish writes the
  // fields in this order and Json keeps it. The last two are expected although no option for them
  // was given.
  EXPECT_EQ(keys_of(manifest),
            (std::vector<std::string>{"project", "channel", "latestVersion", "buildId",
                                      "releasedAt", "client", "server", "patchNotesUrl",
                                      "feedbackUrl", "knownIssuesUrl"}));
  // The hash and size are worked out from the archive on disk, so a manifest written for other
  // bytes fails. The address is the base URL, which already ends in a slash, followed by the path
  // inside the release folder.
  EXPECT_EQ(manifest["client"]["mac"],
            (Json{{"downloadUrl", "http://127.0.0.1:1/builds/Game_1.2.0_mac.zip"},
                  {"sha256", test::sha256_hex(test::read_text(archive))},
                  {"sizeBytes", fs::file_size(archive)},
                  {"executable", "Game.app"}}));
  EXPECT_EQ(manifest["client"]["win64"], win64);
  // Compares the whole object, so a value left over from the old server, such as port 1, would
  // show.
  EXPECT_EQ(manifest["server"], (Json{{"name", "Dev"}, {"host", "127.0.0.1"}, {"port", 7777}}));
  EXPECT_EQ(manifest["patchNotesUrl"], "https://notes.example/1.2.0");
  // Indexing a missing key would give null as well. It is the key list checked above that proves
  // the field is really written.
  EXPECT_TRUE(manifest["feedbackUrl"].is_null());
  auto released = parse_rfc3339(manifest["releasedAt"].get<std::string>());
  ASSERT_TRUE(released);
  // The difference is taken without its sign, so a release time slightly ahead of this clock
  // passes too. Five minutes leaves room for a slow run.
  EXPECT_LT(std::chrono::abs(*released - now_utc()), std::chrono::minutes(5));
  EXPECT_TRUE(decode_manifest(manifest).has_value());

  // Nothing staged is left beside the two files and the archive's record, which a later
  // publish reads to patch from this release.
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(out)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  // Directory iteration has no fixed order. Sorting puts builds before manifest and the archive
  // before its .json record, which is the order of the expected list.
  std::ranges::sort(files);
  EXPECT_EQ(files, (std::vector<fs::path>{archive, archive.string() + ".json", manifest_path}));
  auto record = Json::parse(test::read_text(archive.string() + ".json"));
  EXPECT_EQ(record["version"], "1.2.0");
  EXPECT_EQ(record["buildId"], manifest["buildId"]);
}

// A build, a release folder beside it and a signing key, made afresh for each case.
struct Studio {
  // The members are already initialised when this body runs, so the paths are ready. The release
  // folder is deliberately not created: a case starts without one unless it makes it.
  Studio() {
    make_build(build_dir);
    write_key(key, fs::perms(0600));
  }

  // Writes a new key pair: `path` (the private key, with `mode`) and `path`.pub.
  static void write_key(const fs::path& path, fs::perms mode) {
    // ASSERT_TRUE returns from the enclosing function and so needs one that returns void, which a
    // constructor is not. A failure here ends only write_key, and the constructor carries on.
    auto made = release::SigningKey::generate();
    ASSERT_TRUE(made) << made.error();
    test::write_text(path, made->private_pem());
    fs::permissions(path, mode);
    // The suffix is appended to a copy of the path without a separator, so release.key gets
    // release.key.pub beside it.
    test::write_text(fs::path(path) += ".pub", made->public_pem());
  }

  // publish_args with `changes`: an option already there takes the new value, any other
  // is added; "{dir}" in a change stands for the case's folder.
  test::ToolRun publish(const std::vector<std::string>& changes = {}) const {
    auto args = publish_args(build_dir, out_dir);
    // Marks the end of the original options: 23 entries less the two folders is 21. It is an
    // offset and not an iterator because the inserts below invalidate iterators. They happen at
    // position 21 or later, so the offset stays right.
    const auto base_options = static_cast<std::ptrdiff_t>(args.size() - 2);
    for (std::size_t i = 0; i < changes.size(); ++i) {
      const auto& option = changes[i];
      // These two options take no value. Another option without a value has to be added here, or
      // the loop would swallow the entry after it as its value.
      if (option == "--unsigned" || option == "--replace-archive") {
        args.insert(args.end() - 2, option);
        continue;
      }
      // Steps past the option to its value, so each option other than the two above must be
      // followed by one in the list.
      auto value = changes[++i];
      // Only the first placeholder in a value is expanded; 5 is the length of "{dir}".
      if (auto at = value.find("{dir}"); at != std::string::npos) {
        value.replace(at, 5, dir.path().string());
      }
      // Searches the original options only. An option that was added by a change is therefore not
      // found again, and giving "--sign-key" twice puts it on the command line twice, which the
      // cases about repeated keys need.
      auto given = std::find(args.begin(), args.begin() + base_options, option);
      if (given != args.begin() + base_options) {
        *(given + 1) = value;
      } else {
        // Goes in directly before the two folders, so added options keep the order in which the
        // changes list them.
        args.insert(args.end() - 2, {option, value});
      }
    }
    return test::run_tool(args, input, environment);
  }

  // Must stay the first member: members are initialised in the order of declaration, and the three
  // paths below are built from it.
  test::TempDir dir;
  fs::path build_dir = dir.path() / "build";
  // Not const, like the other members, so that a case can move the release folder, for example
  // into the build, before it publishes.
  fs::path out_dir = dir.path() / "release";
  fs::path key = dir.path() / "keys/release.key";
  std::string input;
  // Entries have the form NAME=value, as in the case that hands over a key in TAVON_TEST_KEY.
  std::vector<std::string> environment;
};

// Every file and folder below `root` with its mode and content: what a refused run must
// leave as it was.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> tree;
  // A missing folder and an empty one both give an empty map. A caller that must tell them apart
  // has to check for existence as well.
  if (!fs::exists(root)) return tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // lstat describes a symbolic link itself and does not follow it, so a link is recorded as a
    // link and its target is not read.
    struct stat info {};
    ::lstat(entry.path().c_str(), &info);
    // The mode is written in decimal and includes the file type bits: a regular file with mode
    // 0644 is octal 100644, so its entry starts with 33188, followed directly by the content.
    // Folders and links have the mode alone.
    tree[entry.path().lexically_relative(root).string()] =
        std::to_string(info.st_mode) + (S_ISREG(info.st_mode) ? test::read_text(entry.path()) : "");
  }
  return tree;
}

// A P-256 key in PKCS#8 PEM, encrypted with a passphrase.
std::string encrypted_key_pem() {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  char passphrase[] = "correct horse";
  // The size leaves out the closing null character, so the passphrase is the 13 characters of the
  // text. With the cipher given, the PEM block comes out encrypted.
  PEM_write_bio_PKCS8PrivateKey(bio.get(), key.get(), EVP_aes_256_cbc(), passphrase,
                                sizeof passphrase - 1, nullptr, nullptr);
  char* data = nullptr;
  // The pointer leads into memory that the BIO owns, so the bytes are copied into the string
  // before the BIO is freed on return.
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// For a publish that must succeed as a step of a test, whether or not it is the first. The
// assertion returns from this helper only, so the calling test or case goes on after a failure and
// reports what follows from it.
void publish_first(const Studio& studio, const std::vector<std::string>& changes = {}) {
  auto run = studio.publish(changes);
  ASSERT_EQ(run.exit_code, 0) << run.err;
}

TEST(PublishTest, RefusesMistakesWithStatus2AndWritesNothing) {
  // The message is a part of the expected error text, in which {dir} and {out} stand for the
  // case's folders. The changes go to Studio::publish as they are, and `what` only labels a
  // failure.
  struct Case {
    std::string what;
    std::function<void(Studio&)> prepare;
    std::vector<std::string> changes;
    std::string message;
  };
  auto nothing = [](Studio&) {};
  auto program = [](const Studio& s) { return s.build_dir / "Game.app/Contents/MacOS/Game"; };
  // Keeps the placeholder because the table is built before any Studio exists. Studio::publish
  // fills it in for the option, and the loop below does so for the message.
  const std::string key = "{dir}/keys/release.key";
  // The cases run independently, so they can be reordered or extended freely. Among the sequence
  // cases, 9007199254740993 is 2^53 + 1, which a double would round to the permitted 2^53; reading
  // the number as a double would let it through.
  const Case cases[] = {
      // What the launcher could not install.
      {"a version that is no folder name", nothing, {"--version", ".."}, "--version is \"..\""},
      {"a version with a slash", nothing, {"--version", "a/b"}, "--version contains \"/\""},
      {"an empty project", nothing, {"--project", ""}, "--project is empty"},
      {"a project that is no file name", nothing, {"--project", "."}, "--project is \".\""},
      {"an executable out of the build",
       nothing,
       {"--executable", "../Game.app"},
       "--executable must not contain \"..\""},
      {"an executable not in the build",
       nothing,
       {"--executable", "Missing.app"},
       "the build folder holds no Missing.app; the launcher could not start the game"},
      {"a link out of the build",
       [](Studio& s) { fs::create_symlink("../../outside", s.build_dir / "Game.app/escape"); },
       {},
       "symbolic link Game.app/escape -> ../../outside points outside the build folder"},
      {"names differing in case",
       [](Studio& s) { test::write_text(s.build_dir / "Data.txt", "x"); },
       {},
       "the entries Data.txt and data.txt would be the same file"},
      {"names differing in normalisation",
       [](Studio& s) {
         // The first name has é as one code point, the second has an e followed by a combining
         // accent. They look the same but differ in their bytes, so comparing bytes would miss the
         // clash.
         test::write_text(s.build_dir / "caf\u00e9.txt", "x");
         test::write_text(s.build_dir / "cafe\u0301.txt", "x");
       },
       {},
       "would be the same file"},
      {"names equal once case-folded: the Kelvin sign and k",
       [](Studio& s) {
         // U+212A folds to the plain letter k, so a comparison that ignores case for ASCII letters
         // only would miss this pair.
         test::write_text(s.build_dir / "\u212a.txt", "x");
         test::write_text(s.build_dir / "k.txt", "x");
       },
       {},
       "would be the same file"},
      {"folders differing in case",
       [](Studio& s) { test::write_text(s.build_dir / "Game.app/contents/x", "x"); },
       {},
       "the entries Game.app/Contents and Game.app/contents would be"},

      // A build with no program the launcher could start.
      {"a bundle with an empty program folder",
       [&](Studio& s) { fs::remove(program(s)); },
       {},
       "Game.app holds no program: Game.app/Contents/MacOS is missing or holds no file, so the "
       "launcher would find no launchable binary"},
      {"a bundle's program without its exec bit",
       [&](Studio& s) { fs::permissions(program(s), fs::perms(0644)); },
       {},
       "Game.app/Contents/MacOS/Game has no exec bit, so the launcher could not start it "
       "(chmod +x Game.app/Contents/MacOS/Game)"},
      {"a bundle whose programs are not named after it",
       [&](Studio& s) {
         // Takes away the one program named after the bundle. Together with the helper written
         // next, this leaves two candidates and no rule to choose between them.
         fs::rename(program(s), program(s) += "-bin");
         test::write_text(s.build_dir / "Game.app/Contents/MacOS/helper", "");
       },
       {},
       "Game.app/Contents/MacOS holds several programs (Game.app/Contents/MacOS/Game-bin, "
       "Game.app/Contents/MacOS/helper) and none named Game: the launcher starts whichever it "
       "lists first"},
      {"a bare executable without its exec bit",
       nothing,
       {"--executable", "data.txt"},
       "data.txt has no exec bit"},
      {"a folder that is no bundle",
       nothing,
       {"--executable", "Game.app/Contents"},
       "Game.app/Contents is not a program: only a folder named *.app is started as a bundle"},
      {"a bare name that several entries carry",
       [](Studio& s) {
         // Neither file lies at the top of the build, so the bare name can only be found by
         // searching the folders, where it matches twice.
         test::write_text(s.build_dir / "bin/run.sh", "");
         test::write_text(s.build_dir / "tools/run.sh", "");
       },
       {"--executable", "run.sh"},
       "several entries are named run.sh (bin/run.sh, tools/run.sh): the launcher starts "
       "whichever it lists first"},

      // A release folder that is not one, or overlaps the build.
      {"a folder that holds something else",
       [](Studio& s) { test::write_text(s.out_dir / "index.html", "<p>our site</p>"); },
       {},
       "is not empty and holds no release (no manifest/*.json, no launcher/feed.json)"},
      {"OUT_DIR inside BUILD_DIR",
       [](Studio& s) { s.out_dir = s.build_dir / "release"; },
       {},
       "lies inside BUILD_DIR"},
      {"OUT_DIR inside BUILD_DIR through a link",
       [](Studio& s) {
         // As text, the path under alias lies beside the build folder and not in it. The overlap
         // shows only once the link is resolved.
         fs::create_directory_symlink(s.build_dir, s.dir.path() / "alias");
         s.out_dir = s.dir.path() / "alias/Game.app/release";
       },
       {},
       "lies inside BUILD_DIR"},
      {"BUILD_DIR inside OUT_DIR",
       [](Studio& s) { s.out_dir = s.dir.path(); },
       {},
       "BUILD_DIR {dir}/build lies inside OUT_DIR {dir}: the build would be served as it is; "
       "keep the two folders apart"},
      {"another project's manifest",
       [](Studio& s) {
         // The earlier publish uses the same manifest name, so the run under test finds another
         // project's manifest exactly where its own should go.
         publish_first(s, {"--project", "Other"});
       },
       {},
       "is the manifest of project Other, channel beta, not Game beta: publish into another "
       "folder, or give another --manifest-name"},
      {"another channel's manifest",
       [](Studio& s) {
         publish_first(s, {"--channel", "live"});
       },
       {},
       "is the manifest of project Game, channel live, not Game beta"},
      {"an unsigned release over a signed one",
       [&](Studio& s) {
         publish_first(s, {"--sign-key", key});
       },
       {},
       "is signed: without --sign-key its signatures would be dropped, and launchers with "
       "release keys would refuse the release; give --sign-key, or --unsigned to publish "
       "unsigned all the same"},
      {"the same version and build with other bytes",
       [](Studio& s) {
         publish_first(s);
         // The new text is as long as the old one, so the size of the file does not give the
         // change away.
         test::write_text(s.build_dir / "data.txt", "level 2\n");
       },
       {},
       "Game 1.2.0 build b-77 is published in {out}/manifest/morvek-dev.json with other bytes: "
       "players who installed it would never get these; give a new --build-id, or "
       "--replace-archive to replace its archive all the same"},
      {"another channel's archive of the same name with other bytes",
       [](Studio& s) {
         // The live channel has a manifest of its own, so the beta manifest does not exist yet.
         // The clash is over the archive, whose name holds the project and version but not the
         // channel.
         publish_first(s, {"--channel", "live", "--manifest-name", "live.json"});
         test::write_text(s.build_dir / "data.txt", "level 2\n");
       },
       {},
       "live.json (live) names builds/Game_1.2.0_mac.zip with other bytes; replacing it "
       "would break that channel: give another --version"},
      {"an explicit sequence equal to the folder's",
       [&](Studio& s) {
         publish_first(s, {"--sign-key", key, "--sequence", "5000000000"});
       },
       {"--sign-key", key, "--sequence", "5000000000"},
       "--sequence 5000000000 is not above 5000000000, the sequence of "
       "{out}/manifest/morvek-dev.json: launchers that installed that release would refuse "
       "this one"},
      {"an explicit sequence below the folder's",
       [&](Studio& s) {
         // 5000000000 does not fit in 32 bits and would be cut to 705032704. A comparison at that
         // width would take 4000000000 for the higher number and accept it.
         publish_first(s, {"--sign-key", key, "--sequence", "5000000000"});
       },
       {"--sign-key", key, "--sequence", "4000000000"},
       "--sequence 4000000000 is not above"},

      // Keys, and the options that go with them.
      {"a key that others may read",
       [](Studio& s) { fs::permissions(s.key, fs::perms(0644)); },
       {"--sign-key", key},
       "cannot use the signing key {dir}/keys/release.key: its permissions 0644 open it to "
       "group or others; a private key must be its owner's alone (chmod 600 "
       "{dir}/keys/release.key)"},
      {"a key that the group may read",
       [](Studio& s) { fs::permissions(s.key, fs::perms(0640)); },
       {"--sign-key", key},
       "its permissions 0640 open it to group or others"},
      {"a missing key",
       nothing,
       {"--sign-key", "{dir}/keys/absent.key"},
       "cannot use the signing key {dir}/keys/absent.key: No such file or directory"},
      {"a public key",
       [](Studio& s) {
         // The copy gets mode 0600 so that the check of the permissions passes and the refusal has
         // to come from the content. The locked key below is set up in the same way.
         fs::copy_file(fs::path(s.key) += ".pub", s.dir.path() / "keys/public.key");
         fs::permissions(s.dir.path() / "keys/public.key", fs::perms(0600));
       },
       {"--sign-key", "{dir}/keys/public.key"},
       "cannot use the signing key {dir}/keys/public.key: not a PEM private key"},
      {"a key with a passphrase and no terminal",
       [](Studio& s) {
         test::write_text(s.dir.path() / "keys/locked.key", encrypted_key_pem());
         fs::permissions(s.dir.path() / "keys/locked.key", fs::perms(0600));
       },
       {"--sign-key", "{dir}/keys/locked.key"},
       "cannot use the signing key {dir}/keys/locked.key: the key is protected by a "
       "passphrase, and without a terminal there is nobody to ask for it; give the key "
       "without a passphrase from a secrets store (--sign-key-env NAME or --sign-key -)"},
      {"a key variable that is not set",
       nothing,
       {"--sign-key-env", "TAVON_TEST_ABSENT_KEY"},
       "cannot use the signing key in the environment variable TAVON_TEST_ABSENT_KEY: the "
       "variable is not set"},
      {"standard input that is no key",
       [](Studio& s) { s.input = "not a key\n"; },
       {"--sign-key", "-"},
       "cannot use the signing key on standard input: not a PEM private key"},
      {"one key given twice",
       [](Studio& s) { s.environment = {"TAVON_TEST_KEY=" + test::read_text(s.key)}; },
       {"--sign-key", key, "--sign-key-env", "TAVON_TEST_KEY"},
       "the key in the environment variable TAVON_TEST_KEY is given twice (key id "},
      {"standard input twice",
       nothing,
       {"--sign-key", "-", "--sign-key", "-"},
       "--sign-key - given twice: standard input holds one key"},
      {"a variable name that is none",
       nothing,
       {"--sign-key-env", "A=B"},
       "--sign-key-env needs the name of an environment variable, not \"A=B\""},
      {"--unsigned with a key",
       nothing,
       {"--unsigned", "--sign-key", key},
       "--unsigned goes without --sign-key"},
      {"--sequence without a key", nothing, {"--sequence", "3"}, "--sequence goes with --sign-key"},
      {"--expires-in without a key",
       nothing,
       {"--expires-in", "3d"},
       "--expires-in goes with --sign-key"},
      {"a zero validity",
       nothing,
       {"--sign-key", key, "--expires-in", "0d"},
       "--expires-in must be a positive number with d, h, m or s (such as 30d), not \"0d\""},
      {"a validity without unit",
       nothing,
       {"--sign-key", key, "--expires-in", "30"},
       "--expires-in must be a positive number"},
      {"a validity in weeks",
       nothing,
       {"--sign-key", key, "--expires-in", "5w"},
       "--expires-in must be a positive number"},
      {"a negative sequence",
       nothing,
       {"--sign-key", key, "--sequence", "-1"},
       "--sequence must be a whole number from 0 to 2^53, not \"-1\""},
      {"a sequence beyond 2^53",
       nothing,
       {"--sign-key", key, "--sequence", "9007199254740993"},
       "--sequence must be a whole number"},
      {"a manifest name with a slash",
       nothing,
       {"--manifest-name", "a/b.json"},
       "--manifest-name contains \"/\""},
      {"a hidden manifest name",
       nothing,
       {"--manifest-name", ".live.json"},
       "--manifest-name must not start with \".\""},
      {"a manifest name that is not .json",
       nothing,
       {"--manifest-name", "live.txt"},
       "--manifest-name must end in .json, not \"live.txt\""},
  };
  for (const auto& c : cases) {
    Studio studio;
    c.prepare(studio);
    // Taken after the preparation, so a release that the case published itself counts as the state
    // to be kept.
    auto before = snapshot(studio.out_dir);
    bool existed = fs::exists(studio.out_dir);
    auto run = studio.publish(c.changes);
    auto message = c.message;
    // The release folder is read after the preparation too, because some cases move it.
    for (auto [mark, value] : {std::pair{"{dir}", studio.dir.path().string()},
                               std::pair{"{out}", studio.out_dir.string()}}) {
      // Replaces every occurrence, since some messages name a folder twice. The search starts from
      // the beginning each time and ends because the inserted path does not contain the mark.
      for (auto at = message.find(mark); at != std::string::npos; at = message.find(mark)) {
        message.replace(at, std::string_view(mark).size(), value);
      }
    }
    // Status 2 is for mistakes found in the request or its folders; the test on unreadable
    // manifests expects 1. These checks do not stop the loop, so one failing case does not hide
    // the others.
    EXPECT_EQ(run.exit_code, 2) << c.what << ": " << run.err;
    EXPECT_NE(run.err.find(message), std::string::npos) << c.what << ": " << run.err;
    EXPECT_EQ(snapshot(studio.out_dir), before) << c.what;
    // The snapshots alone would miss an empty release folder created by a refused run.
    EXPECT_EQ(fs::exists(studio.out_dir), existed) << c.what;
  }
}

// scripts/run.sh publishes the unchanged Demo build on every run; a studio re-signs the
// same build before it expires. Neither may be refused, and players keep their build.
TEST(PublishTest, RepublishesAnUnchangedBuildByteForByteAndOtherBytesOnlyWhenAsked) {
  Studio studio;
  auto archive = studio.out_dir / "builds/Game_1.2.0_mac.zip";
  auto manifest = [&] {
    return Json::parse(test::read_text(studio.out_dir / "manifest/morvek-dev.json"));
  };
  const std::vector<std::string> signing = {"--sign-key", "{dir}/keys/release.key"};
  publish_first(studio, signing);
  auto first_bytes = test::read_text(archive);
  auto first = manifest();

  // No sequence is given in either run, so publish has to choose a higher one by itself; launchers
  // would refuse a signed release whose sequence had not risen.
  publish_first(studio, signing);
  EXPECT_EQ(test::read_text(archive), first_bytes) << "the same build packs to the same bytes";
  EXPECT_GT(manifest()["sequence"], first["sequence"]);

  test::write_text(studio.build_dir / "data.txt", "level 2\n");
  // The version and build id are still those of the published release, so without
  // --replace-archive these changed bytes would be refused.
  auto replaced = studio.publish({"--sign-key", "{dir}/keys/release.key", "--replace-archive"});
  ASSERT_EQ(replaced.exit_code, 0) << replaced.err;
  auto sha256 = manifest()["client"]["mac"]["sha256"].get<std::string>();
  // The replacement gets a name of its own, made from the version and the first 16 of the 64 hex
  // digits of its hash.
  auto replacement = studio.out_dir / ("builds/Game_1.2.0_mac-" + sha256.substr(0, 16) + ".zip");
  EXPECT_EQ(manifest()["client"]["mac"]["downloadUrl"],
            "http://127.0.0.1:1/builds/" + replacement.filename().string());
  EXPECT_EQ(test::sha256_hex(test::read_text(replacement)), sha256);
  EXPECT_EQ(test::read_text(archive), first_bytes) << "a published name keeps its bytes";

  // The build has not changed since the replacement, so --replace-archive is not needed again.
  // --unsigned is, because the manifest in the folder is signed.
  publish_first(studio, {"--unsigned"});
  EXPECT_FALSE(manifest().contains("signatures"));
}

// Caches in front of the release folder keep an archive under its address for a year: no
// publish may put other bytes there, nor touch another version's files.
TEST(PublishTest, NeverWritesOtherBytesUnderANameItPublished) {
  Studio studio;
  // Comparing the bytes alone would miss a file rewritten with the same content. A file put in its
  // place shows in the inode, and one written over shows in the modification time.
  struct Stored {
    ino_t inode;
    fs::file_time_type modified;
    std::string bytes;
    bool operator==(const Stored&) const = default;
  };
  // Counts by the end of the name, so other files in the folder do not disturb the totals.
  auto archives = [](const auto& files) {
    return std::ranges::count_if(files, [](const auto& file) { return file.first.ends_with(".zip"); });
  };
  auto builds = [&] {
    std::map<std::string, Stored> files;
    for (const auto& entry : fs::directory_iterator(studio.out_dir / "builds")) {
      // The archives' records are publish's own notes, served to be read again at once.
      if (entry.path().extension() == ".json") continue;
      struct stat info {};
      ::lstat(entry.path().c_str(), &info);
      files[entry.path().filename().string()] = {info.st_ino, fs::last_write_time(entry.path()),
                                                 test::read_text(entry.path())};
    }
    return files;
  };
  // The name the manifest gives the archive, after checking that the file holds its bytes.
  auto named = [&] {
    auto mac =
        Json::parse(test::read_text(studio.out_dir / "manifest/morvek-dev.json"))["client"]["mac"];
    auto name = fs::path(mac["downloadUrl"].get<std::string>()).filename();
    EXPECT_EQ(test::sha256_hex(test::read_text(studio.out_dir / "builds" / name)), mac["sha256"]);
    return std::pair{name.string(), mac["sha256"].get<std::string>()};
  };
  // One time for every text, so that the same text packs to the same bytes.
  auto written_at = fs::file_time_type::clock::now();
  // The time is set after the text because writing the file gives it a new one.
  auto level = [&](const std::string& text) {
    test::write_text(studio.build_dir / "data.txt", text);
    fs::last_write_time(studio.build_dir / "data.txt", written_at);
  };

  publish_first(studio, {"--version", "1.0.0"});
  auto first = builds();
  level("level 2\n");
  publish_first(studio, {"--version", "1.1.0"});
  EXPECT_EQ(named().first, "Game_1.1.0_mac.zip");
  // at() throws if the older archive has gone, so a deleted file fails the test just as a changed
  // one does.
  EXPECT_EQ(builds().at("Game_1.0.0_mac.zip"), first.at("Game_1.0.0_mac.zip"))
      << "a new version leaves the older one's archive untouched";

  // Other bytes for a published version: a new build id, then the same one replaced. Each
  // goes under a name of its own and leaves every file already there as it was.
  const std::pair<std::string, bool> rebuilds[] = {{"level 3\n", false}, {"level 4\n", true}};
  for (const auto& [text, replace] : rebuilds) {
    level(text);
    // Taken anew in each round, so the second round also protects the archive that the first one
    // added.
    auto before = builds();
    std::vector<std::string> changes = {"--version", "1.1.0", "--build-id", "b-78"};
    if (replace) changes.push_back("--replace-archive");
    publish_first(studio, changes);
    auto [name, sha256] = named();
    EXPECT_EQ(name, "Game_1.1.0_mac-" + sha256.substr(0, 16) + ".zip") << text;
    auto after = builds();
    for (const auto& [old_name, stored] : before) {
      EXPECT_EQ(after.at(old_name), stored) << old_name << " was written again";
    }
    EXPECT_EQ(archives(after), archives(before) + 1) << text;
  }

  // The same bytes again find the name they have, whichever it is: nothing new is stored.
  auto replaced = named().first;
  // The build still holds level 4, the bytes b-78 was last published with, so no flag is needed
  // and the name with the hash must come back.
  publish_first(studio, {"--version", "1.1.0", "--build-id", "b-78"});
  EXPECT_EQ(named().first, replaced);
  level("level 2\n");
  // Level 2 differs from what b-78 now names, hence the flag. Its bytes are already stored under
  // the plain name from the first publish of 1.1.0, so the manifest has to return to that name.
  publish_first(studio, {"--version", "1.1.0", "--build-id", "b-78", "--replace-archive"});
  EXPECT_EQ(named().first, "Game_1.1.0_mac.zip");
  // The four are 1.0.0, the plain 1.1.0 with level 2, and the two archives named by hash for
  // levels 3 and 4.
  EXPECT_EQ(archives(builds()), 4);
}

// Each channel its own manifest; files beside the release (its pages) are welcome.
TEST(PublishTest, TwoChannelsShareOneReleaseFolder) {
  Studio studio;
  // Makes a folder that is not empty but holds no manifest, which publish must not take for a
  // release folder.
  test::write_text(studio.out_dir / "notes/patch-notes.txt", "1.2.0\n");
  auto refused = studio.publish();
  ASSERT_EQ(refused.exit_code, 2) << "pages alone are no release";
  // The pages have to go before the first publish. Once a manifest is there, the same file is
  // written again and no longer stands in the way.
  fs::remove_all(studio.out_dir);

  publish_first(studio);
  test::write_text(studio.out_dir / "notes/patch-notes.txt", "1.2.0\n");
  publish_first(studio,
                {"--channel", "live", "--manifest-name", "live.json", "--version", "1.1.0"});
  publish_first(studio);  // the same build again, beside the other channel

  auto beta = Json::parse(test::read_text(studio.out_dir / "manifest/morvek-dev.json"));
  auto live = Json::parse(test::read_text(studio.out_dir / "manifest/live.json"));
  EXPECT_EQ(beta["channel"], "beta");
  EXPECT_EQ(live["channel"], "live");
  EXPECT_EQ(live["client"]["mac"]["downloadUrl"], "http://127.0.0.1:1/builds/Game_1.1.0_mac.zip");
  EXPECT_EQ(live["client"]["mac"]["sha256"],
            test::sha256_hex(test::read_text(studio.out_dir / "builds/Game_1.1.0_mac.zip")));
}

// Covers a file cut off in the middle of its JSON and a file that parses but lacks the fields of a
// manifest. Both must stop the run with status 1, unlike the mistakes that give 2.
TEST(PublishTest, LeavesAnExistingFileThatIsNoManifestAndSaysWhy) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"{\"client\": ", "is not a manifest (move it away to publish): json: "},
      {"{}", "is not a manifest (move it away to publish): json: missing field"},
  };
  test::TempDir dir;
  auto build = make_build(dir.path() / "build");
  auto out = dir.path() / "release";
  auto manifest_path = out / "manifest/morvek-dev.json";
  // The two cases share one release folder. This works because a refused run leaves no archive,
  // and each round writes the manifest file over again.
  for (const auto& c : cases) {
    test::write_text(manifest_path, c.text);
    auto run = test::run_tool(publish_args(build, out));
    EXPECT_EQ(run.exit_code, 1) << c.text;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(test::read_text(manifest_path), c.text);
    // The existing manifest has to be read before the archive is put in place; otherwise a failed
    // run would leave an archive that no manifest names.
    EXPECT_FALSE(fs::exists(out / "builds/Game_1.2.0_mac.zip"));
  }
}

}  // namespace
}  // namespace tavon
