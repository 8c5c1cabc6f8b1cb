#include <gtest/gtest.h>

#include <cerrno>

#include "error.hpp"
#include "json.hpp"

namespace tavon {
namespace {

TEST(LauncherErrorTest, DisplayTextsOfEveryKind) {
  struct Case {
    LauncherError error;
    std::string text;
  };
  const std::vector<Case> cases = {
      {IoFailure::message("disk on fire"), "io: disk on fire"},
      {HttpFailure::decode(), "http: error decoding response body"},
      {JsonFailure{"missing field `server`", std::nullopt}, "json: missing field `server`"},
      {JsonFailure{"expected value", std::make_pair(3, 7)}, "json: expected value at line 3 column 7"},
      {LauncherError::path("app_data_dir: unknown path"), "path: app_data_dir: unknown path"},
      {LauncherError::integrity("ABC ", "abc"), "integrity: expected sha256 ABC , got abc"},
      {LauncherError::manifest_entry("mac"), "manifest: missing client.mac entry"},
      {LauncherError::install(""), "install: "},
      {LauncherError::launch("not installed"), "launch: not installed"},
      {LauncherError::auth("invalid_credentials"), "auth: invalid_credentials"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.text);
    // The detail is what follows the kind word, itself possibly holding ": ".
    EXPECT_EQ(c.error.detail(), c.text.substr(c.text.find(": ") + 2)) << c.text;
  }
}

TEST(LauncherErrorTest, SystemErrorsCarryTheOsErrorNumber) {
  EXPECT_EQ(LauncherError(IoFailure::from_errno(ENOENT)).display(),
            "io: No such file or directory (os error 2)");
  EXPECT_EQ(IoFailure::from_error_code(std::make_error_code(std::errc::permission_denied)).description,
            "Permission denied (os error 13)");
}

TEST(LauncherErrorTest, HttpDescriptions) {
  const std::string url = "https://cdn.example/Demo_1.0_mac.zip";
  struct Case {
    HttpFailure failure;
    std::string text;
  };
  const std::vector<Case> cases = {
      {HttpFailure::builder(), "builder error"},
      {HttpFailure::builder(url), "builder error for url (" + url + ")"},
      {HttpFailure::send(url), "error sending request for url (" + url + ")"},
      {HttpFailure::redirect(url), "error following redirect for url (" + url + ")"},
      {HttpFailure::body(url), "request or response body error for url (" + url + ")"},
      {HttpFailure::status_code(404, "", url),
       "HTTP status client error (404 Not Found) for url (" + url + ")"},
      {HttpFailure::status_code(404, "Not Found", url),
       "HTTP status client error (404 Not Found) for url (" + url + ")"},
      {HttpFailure::status_code(403, "Go Away", url),
       "HTTP status client error (403 Go Away) for url (" + url + ")"},
      {HttpFailure::status_code(500, "", url),
       "HTTP status server error (500 Internal Server Error) for url (" + url + ")"},
      {HttpFailure::status_code(599, "", url),
       "HTTP status server error (599 <unknown status code>) for url (" + url + ")"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.failure.description(), c.text);
}

TEST(LauncherErrorTest, TryPassesTheErrorOnUnchanged) {
  auto inner = []() -> Result<int> { return fail(LauncherError::launch("not installed")); };
  auto outer = [&]() -> Result<int> { return TRY(inner()) + 1; };
  auto ok = [&]() -> Result<int> { return TRY(Result<int>(41)) + 1; };
  EXPECT_EQ(outer().error().display(), "launch: not installed");
  EXPECT_EQ(ok().value(), 42);
}

}  // namespace
}  // namespace tavon
