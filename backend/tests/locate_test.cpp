#include <gtest/gtest.h>

#include <dirent.h>

#include "game/locate.hpp"
#include "support/fixtures.hpp"

namespace tavon {
namespace {

namespace fs = std::filesystem;

class LocateTest : public ::testing::Test {
 protected:
  fs::path at(const std::string& relative) const { return install.path() / relative; }
  void file(const std::string& relative) { test::write_text(at(relative), "x"); }
  void folder(const std::string& relative) { fs::create_directories(at(relative)); }
  std::string locate(const std::string& executable) {
    auto found = locate_executable(install.path(), executable);
    return found ? found->string() : found.error().display();
  }

  test::TempDir install;
};

TEST_F(LocateTest, DirectJoinThenTreeSearchByWholeName) {
  file("bin/Game");
  file("data/deep/er/Tool");
  folder("apps/Demo.app/Contents");
  fs::create_symlink(at("bin/Game"), at("LinkToGame"));
  fs::create_symlink(at("missing-target"), at("dangling"));
  auto not_found = [&](const std::string& name) {
    return "launch: executable " + name + " not found under " + install.path().string();
  };

  struct Case {
    std::string executable;
    std::string expected;
  };
  for (const Case& c : std::vector<Case>{
           {"bin/Game", at("bin/Game")},      // joined path
           {"LinkToGame", at("LinkToGame")},  // a link counts as what it leads to
           {"bin", at("bin")},                // folders exist too
           {"Game", at("bin/Game")},          // bare name, found below
           {"Tool", at("data/deep/er/Tool")},
           {"Demo.app", at("apps/Demo.app")},            // a bundle matches as a folder
           {"deep/er/Tool", not_found("deep/er/Tool")},  // names never hold a slash
           {"game", not_found("game")},                  // byte for byte
           {"Gam", not_found("Gam")},
           {"dangling", at("dangling")},  // no join, but listed by name
       }) {
    EXPECT_EQ(locate(c.executable), c.expected) << c.executable;
  }
}

TEST_F(LocateTest, SearchGoesDepthFirstIntoTheLastListedFolder) {
  // p/deep/Game and q/Game: whichever of p and q is listed last is searched first.
  file("p/deep/Game");
  file("q/Game");
  std::string last_listed;
  DIR* dir = opendir(install.path().c_str());
  while (const dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "p" || name == "q") last_listed = name;
  }
  closedir(dir);
  EXPECT_EQ(locate("Game"), last_listed == "q" ? at("q/Game") : at("p/deep/Game"));
}

TEST_F(LocateTest, NamesThatAreNotUtf8NeverMatchAndLinkLoopsEnd) {
  file("sub/\xff");
  folder("sub/inner");
  fs::create_symlink(install.path(), at("sub/loop"));
  fs::create_symlink(at("sub"), at("sub/inner/up"));
  EXPECT_EQ(locate("\xff"), "launch: executable \xff not found under " + install.path().string());
  EXPECT_EQ(locate("absent"),
            "launch: executable absent not found under " + install.path().string());
}

TEST_F(LocateTest, FolderLinksAndDeepTreesCannotMakeTheSearchEndless) {
  auto not_found =
      "launch: executable tavon-absent-7c1e not found under " + install.path().string();
  // A ladder: every rung links twice to the next, so 2^24 paths lead through 25 folders.
  folder("ladder/0");
  for (int rung = 0; rung < 24; ++rung) {
    std::string next = "ladder/" + std::to_string(rung + 1);
    folder(next);
    fs::create_symlink(at(next), at("ladder/" + std::to_string(rung) + "/a"));
    fs::create_symlink(at(next), at("ladder/" + std::to_string(rung) + "/b"));
  }
  file("ladder/24/Game");
  auto found = locate_executable(install.path(), "Game");
  ASSERT_TRUE(found) << found.error().display();
  EXPECT_TRUE(fs::equivalent(*found, at("ladder/24/Game"))) << found->string();
  EXPECT_EQ(locate("tavon-absent-7c1e"), not_found);

  // Deeper than the search goes: what lies below is not looked at, and the reply says so.
  std::string deep = "deep";
  for (int level = 0; level < 70; ++level) deep += "/d";
  file(deep + "/Tool");
  EXPECT_EQ(locate("Tool"), "launch: executable Tool not found under " + install.path().string() +
                                " (folders more than 64 deep not searched)");
}

TEST_F(LocateTest, SearchNeverFollowsALinkOutOfTheInstallFolder) {
  // Links out: to the whole file system, and to a folder beside the install folder.
  test::TempDir elsewhere;
  file("inside/Tool");
  test::write_text(elsewhere.path() / "Game", "x");
  fs::create_symlink("/", at("root"));
  fs::create_symlink(elsewhere.path(), at("beside"));
  struct Case {
    std::string executable;
    std::string expected;
  };
  const Case cases[] = {
      {"tavon-absent-7c1e",
       "launch: executable tavon-absent-7c1e not found under " + install.path().string()},
      {"Game", "launch: executable Game not found under " + install.path().string()},
      {"Tool", at("inside/Tool")},
  };
  for (const auto& c : cases) EXPECT_EQ(locate(c.executable), c.expected) << c.executable;
}

TEST_F(LocateTest, SpawnTargetOfBundlesAndPlainPaths) {
  file("Named.app/Contents/MacOS/Other");
  file("Named.app/Contents/MacOS/Named");
  file("Linked.app/Contents/MacOS/real");
  fs::create_symlink(at("Linked.app/Contents/MacOS/real"), at("Linked.app/Contents/MacOS/Linked"));
  file("Game.app/Contents/MacOS/Runner");
  folder("OnlyLink.app/Contents/MacOS");
  fs::create_symlink(at("Named.app/Contents/MacOS/Named"), at("OnlyLink.app/Contents/MacOS/x"));
  folder("Folder.app/Contents/MacOS/Folder");
  folder("Empty.app/Contents/MacOS");
  folder("NoContents.app");
  file("Upper.APP");

  struct Case {
    std::string located;
    std::optional<std::string> expected;
  };
  for (const Case& c : std::vector<Case>{
           {"Named.app", at("Named.app/Contents/MacOS/Named")},
           {"Linked.app", at("Linked.app/Contents/MacOS/Linked")},  // the stem's link is followed
           {"Game.app", at("Game.app/Contents/MacOS/Runner")},      // else the first regular file
           {"OnlyLink.app", std::nullopt},                          // a link is not a regular file
           {"Folder.app", std::nullopt},
           {"Empty.app", std::nullopt},
           {"NoContents.app", std::nullopt},
           {"Upper.APP", at("Upper.APP")},  // not a bundle: the path itself
           {"bin", at("bin")},              // unchecked
       }) {
    auto target = resolve_spawn_target(at(c.located));
    EXPECT_EQ(target ? std::optional(target->string()) : std::nullopt, c.expected) << c.located;
  }
}

}  // namespace
}  // namespace tavon
