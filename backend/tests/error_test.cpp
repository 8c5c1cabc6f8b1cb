#include <gtest/gtest.h>

#include <cerrno>

#include "error.hpp"
#include "json.hpp"

namespace tavon {
namespace {

// What the page sees of each error: the kind word, ": ", then the detail, which may
// itself hold ": ". HTTP failures name the address when it is known, and a status takes
// the standard reason phrase when the server sent none.
TEST(LauncherErrorTest, DisplayTexts) {
  const std::string url = "https://cdn.example/Demo_1.0_mac.zip";
  const std::string at_url = " for url (" + url + ")";
  struct Case {
    LauncherError error;
    std::string text;
  };
  const std::vector<Case> cases = {
      {IoFailure::message("disk on fire"), "io: disk on fire"},
      {IoFailure::from_errno(ENOENT), "io: No such file or directory (os error 2)"},
      {IoFailure::from_error_code(std::make_error_code(std::errc::permission_denied)),
       "io: Permission denied (os error 13)"},
      {HttpFailure::builder(), "http: builder error"},
      {HttpFailure::builder(url), "http: builder error" + at_url},
      {HttpFailure::send(url), "http: error sending request" + at_url},
      {HttpFailure::redirect(url), "http: error following redirect" + at_url},
      {HttpFailure::body(url), "http: request or response body error" + at_url},
      {HttpFailure::decode(), "http: error decoding response body"},
      {HttpFailure::status_code(404, "", url),
       "http: HTTP status client error (404 Not Found)" + at_url},
      {HttpFailure::status_code(404, "Not Found", url),
       "http: HTTP status client error (404 Not Found)" + at_url},
      {HttpFailure::status_code(403, "Go Away", url),
       "http: HTTP status client error (403 Go Away)" + at_url},
      {HttpFailure::status_code(500, "", url),
       "http: HTTP status server error (500 Internal Server Error)" + at_url},
      {HttpFailure::status_code(599, "", url),
       "http: HTTP status server error (599 <unknown status code>)" + at_url},
      {JsonFailure{"missing field `server`", std::nullopt}, "json: missing field `server`"},
      {JsonFailure{"expected value", std::make_pair(3, 7)},
       "json: expected value at line 3 column 7"},
      {LauncherError::path("app_data_dir: unknown path"), "path: app_data_dir: unknown path"},
      {LauncherError::integrity("ABC ", "abc"), "integrity: expected sha256 ABC , got abc"},
      {LauncherError::manifest_entry("mac"), "manifest: missing client.mac entry"},
      {LauncherError::install(""), "install: "},
      {LauncherError::launch("not installed"), "launch: not installed"},
      {LauncherError::auth("invalid_credentials"), "auth: invalid_credentials"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.text);
    EXPECT_EQ(c.error.detail(), c.text.substr(c.text.find(": ") + 2)) << c.text;
  }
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
