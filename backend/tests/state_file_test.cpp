/*
 * Checks how an install state travels to and from launcher.json in a scratch home, through
 * write_install_state and read_install_state. A read has two layers: the outer result fails when
 * the file or its location cannot be reached, and the inner one is empty when there is no usable
 * install. The tests pin which case lands in which layer and what is left on disk afterwards.
 * gtest builds a new fixture for each test, so each starts without an app data folder.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "install/state_file.hpp"
#include "support/fixtures.hpp"

namespace tavon {
namespace {

class StateFileTest : public ::testing::Test {
 protected:
  std::filesystem::path state_file() const { return fixture.app_data() / "launcher.json"; }
  // The folder is really created, because a state whose install folder is missing reads back as
  // nothing.
  InstallState sample() const {
    auto folder = fixture.home_dir.path() / "versions-1.2.0";
    std::filesystem::create_directories(folder);
    return InstallState{"dev",
                        "https://r/manifest/morvek-dev.json",
                        "1.2.0",
                        "42",
                        parse_rfc3339("2025-03-01T08:15:30.5Z").value(),
                        folder,
                        "Demo.app",
                        ServerInfo{"Main", "play.example", 7777},
                        std::nullopt,
                        std::nullopt};
  }
  test::TestApp fixture;
};

TEST_F(StateFileTest, WritesThePrettyFormByteForByte) {
  auto state = sample();
  // The sample's half second goes in as .5 and must come out as .500, so the fraction is padded to
  // three digits.
  ASSERT_TRUE(write_install_state(*fixture.app, state));
  EXPECT_EQ(test::read_text(state_file()),
            "{\n"
            "  \"channel\": \"dev\",\n"
            "  \"manifestUrl\": \"https://r/manifest/morvek-dev.json\",\n"
            "  \"installedVersion\": \"1.2.0\",\n"
            "  \"installedBuildId\": \"42\",\n"
            "  \"installedAt\": \"2025-03-01T08:15:30.500Z\",\n"
            "  \"installPath\": \"" +
                state.install_path.string() +
                "\",\n"
                "  \"executable\": \"Demo.app\",\n"
                "  \"server\": {\n"
                "    \"name\": \"Main\",\n"
                "    \"host\": \"play.example\",\n"
                "    \"port\": 7777\n"
                "  },\n"
                "  \"lastChecked\": null,\n"
                "  \"lastError\": null\n"
                "}");
  auto read = read_install_state(*fixture.app);
  ASSERT_TRUE(read && *read);
  // Compared through the encoded form, which covers each field the file carries.
  EXPECT_EQ(encode_install_state(**read), encode_install_state(state));
}

TEST_F(StateFileTest, UnusableFilesReadAsNothingAndAreLeftAlone) {
  auto valid = dump_pretty(encode_install_state(sample())).value();
  auto gone = valid;
  // The first match is inside installPath, since installedVersion holds 1.2.0 without the prefix.
  // The JSON stays well formed; only the folder it names does not exist.
  gone.replace(gone.find("versions-1.2.0"), 14, "deleted-folder");
  auto bad_time = valid;
  bad_time.replace(bad_time.find("2025-03-01T08:15:30.500Z"), 24, "yesterday");
  auto far_time = valid;  // a date the clock cannot hold must not come back as another one
  // A signed 64-bit count of nanoseconds since 1970 ends in 2262, so the year 9999 would wrap to
  // another date if converted unchecked.
  far_time.replace(far_time.find("2025-03-01T08:15:30.500Z"), 24, "9999-12-31T23:59:59Z");
  for (const std::string& content : {std::string("{}"), std::string("not json"), std::string(""),
                                     valid.substr(0, valid.size() / 2), bad_time, far_time, gone}) {
    test::write_text(state_file(), content);
    auto read = read_install_state(*fixture.app);
    // The outer result must succeed even for damaged content: it counts as no install, not as an
    // error.
    ASSERT_TRUE(read) << content;
    EXPECT_FALSE(*read) << content;
    EXPECT_EQ(test::read_text(state_file()), content);
  }
}

TEST_F(StateFileTest, NoFileIsNothingInstalledAndNothingIsCreated) {
  auto read = read_install_state(*fixture.app);
  ASSERT_TRUE(read);
  EXPECT_FALSE(*read);
  // Reading must not create the app data folder as a side effect.
  EXPECT_FALSE(std::filesystem::exists(fixture.app_data()));
}

TEST_F(StateFileTest, UnreadableFileIsAnIoError) {
  if (geteuid() == 0) {
    // root reads anything; a folder in the file's place gives the same kind of failure.
    std::filesystem::create_directories(state_file());
  } else {
    // A readable "{}" gives an empty result without an error, so the failure expected below can
    // come only from the file mode.
    test::write_text(state_file(), "{}");
    ::chmod(state_file().c_str(), 0);
  }
  auto read = read_install_state(*fixture.app);
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().display().starts_with("io: ")) << read.error().display();
}

TEST_F(StateFileTest, WriteFailureLeavesTheOldFileWhole) {
  ASSERT_TRUE(write_install_state(*fixture.app, sample()));
  auto before = test::read_text(state_file());
  auto bad = sample();
  // The byte 0xff never occurs in UTF-8, so this path cannot be encoded as JSON. The slash after
  // it also ends the hex escape.
  bad.install_path = "/not/\xff/utf8";
  auto written = write_install_state(*fixture.app, bad);
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().display().starts_with("json: ")) << written.error().display();
  EXPECT_EQ(test::read_text(state_file()), before);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(fixture.app_data()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(StateFileTest, UnknownHomeFailsBothWays) {
  // With both lookups empty, no app data folder can be worked out. sample() still works, because
  // it takes its path from the fixture's scratch folder and not from app->home.
  fixture.app->home = HomeSource{[] { return std::optional<std::string>(); },
                                 [] { return std::optional<std::string>(); }};
  EXPECT_EQ(read_install_state(*fixture.app).error().display(), "path: app_data_dir: unknown path");
  EXPECT_EQ(write_install_state(*fixture.app, sample()).error().display(),
            "path: app_data_dir: unknown path");
}

}  // namespace
}  // namespace tavon
