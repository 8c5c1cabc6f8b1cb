/*
 * Checks that the launcher's data, versions, cache and log folders are worked out from one home
 * folder, the environment's value being tried before the account's. Most tests supply both values
 * through stub callables, so the results do not depend on the machine.
 */
#include <gtest/gtest.h>

#include "paths.hpp"
#include "support/fixtures.hpp"

namespace tavon {
namespace {

AppContext app_with(std::optional<std::string> env, std::optional<std::string> account) {
  AppContext app;
  // The lambdas hold their own copies, because they are called after this function's parameters
  // are gone.
  app.home = HomeSource{[env] { return env; }, [account] { return account; }};
  return app;
}

TEST(PathsTest, FoldersHangOffTheHomeFolder) {
  auto app = app_with("/Users/ana", "/home/other");
  EXPECT_EQ(app_data_dir(app).value(), "/Users/ana/Library/Application Support/com.tavon.launcher");
  EXPECT_EQ(versions_dir(app).value(),
            "/Users/ana/Library/Application Support/com.tavon.launcher/versions");
  EXPECT_EQ(cache_dir(app).value(),
            "/Users/ana/Library/Application Support/com.tavon.launcher/cache/downloads");
  EXPECT_EQ(log_dir(app).value(), "/Users/ana/Library/Logs/Tavon");
}

TEST(PathsTest, EmptyOrMissingHomeFallsBackToTheUserDatabase) {
  // An empty value counts as unset, the same as no value.
  for (std::optional<std::string> env : {std::optional<std::string>(""), std::optional<std::string>()}) {
    auto app = app_with(env, "/home/ana");
    EXPECT_EQ(app_data_dir(app).value(), "/home/ana/Library/Application Support/com.tavon.launcher");
  }
}

TEST(PathsTest, UnknownHomeFailsEveryFolderWithTheSameText) {
  auto app = app_with(std::nullopt, std::string(""));
  // The error names app_data_dir even when the versions or cache folder was asked for.
  for (const auto& result : {app_data_dir(app), versions_dir(app), cache_dir(app)}) {
    EXPECT_EQ(result.error().display(), "path: app_data_dir: unknown path");
  }
  EXPECT_FALSE(log_dir(app));
}

TEST(PathsTest, NothingIsCreated) {
  test::TestApp fixture;
  ASSERT_TRUE(cache_dir(*fixture.app));
  ASSERT_TRUE(versions_dir(*fixture.app));
  // Both paths pass through Library, so its absence shows that no part of either was made.
  EXPECT_FALSE(std::filesystem::exists(fixture.home_dir.path() / "Library"));
}

TEST(PathsTest, SystemHomeSourceReadsTheUserDatabase) {
  // Whatever HOME says, the account entry of the current user has a home folder here.
  auto account = HomeSource::system().account();
  ASSERT_TRUE(account);
  EXPECT_FALSE(account->empty());
}

}  // namespace
}  // namespace tavon
