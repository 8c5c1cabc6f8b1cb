// The docs show files of the repository that a studio copies: what they show must be
// those files as they are, since the tests use the files themselves.

#include <gtest/gtest.h>

#include "support/fixtures.hpp"

namespace tavon {
namespace {

TEST(ReleaseKitDocs, ShowTheNginxFileThatTheHostedTestServesWith) {
  const std::filesystem::path root = TAVON_REPOSITORY;
  auto file = test::read_text(root / "backend/tools/nginx/tavon-release.conf");
  auto docs = test::read_text(root / "docs/release-kit.md");
  ASSERT_FALSE(file.empty());
  EXPECT_NE(docs.find("```nginx\n" + file + "```\n"), std::string::npos)
      << "docs/release-kit.md must show backend/tools/nginx/tavon-release.conf as it is";
}

}  // namespace
}  // namespace tavon
