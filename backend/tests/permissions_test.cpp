/*
 * Checks the permission table that decides which operations a page may call. Each test passes a
 * window label, an operation name and JSON arguments to one check, which yields either the row
 * that grants the call or a refusal text. The tests vary the operation name first, then the URL
 * argument of the two operations that open links, and last the window label.
 */
#include "shell/permissions.hpp"

#include <gtest/gtest.h>

namespace tavon::shell {
namespace {

struct Case {
  const char* operation;
  Json args;
  const char* refusal;  // nullptr when granted
};

TEST(PagePermissions, GrantsOnlyTheLauncherWindowsTable) {
  const Json none = Json::object();
  const Case cases[] = {
      {"window:minimize", none, nullptr},
      {"window:close", none, nullptr},
      {"window:start_dragging", none, nullptr},
      {"window:toggle_maximize", none, nullptr},
      {"window:inner_size", none, nullptr},
      {"event:listen", {{"event", "install-progress"}}, nullptr},
      {"menu:new", none, nullptr},
      {"path:join", none, nullptr},
      {"window:set_size", none, "forbidden: `window:set_size` is not granted to window `main`"},
      {"window:set_position", none,
       "forbidden: `window:set_position` is not granted to window `main`"},
      {"window:set_title", none, "forbidden: `window:set_title` is not granted to window `main`"},
      {"window:set_decorations", none,
       "forbidden: `window:set_decorations` is not granted to window `main`"},
      {"window:create", none, "forbidden: `window:create` is not granted to window `main`"},
      {"webview:create_webview", none,
       "forbidden: `webview:create_webview` is not granted to window `main`"},
      {"process:spawn", none, "forbidden: `process:spawn` is not granted to window `main`"},
      {"process:execute", none, "forbidden: `process:execute` is not granted to window `main`"},
      {"process:kill", none, "forbidden: `process:kill` is not granted to window `main`"},
      {"process:write", none, "forbidden: `process:write` is not granted to window `main`"},
      {"fs:read_file", none, "forbidden: `fs:read_file` is not granted to window `main`"},
      {"fs:write_file", none, "forbidden: `fs:write_file` is not granted to window `main`"},
      {"opener:open_path", none, "forbidden: `opener:open_path` is not granted to window `main`"},
      {"path:read_dir", none, "forbidden: `path:read_dir` is not granted to window `main`"},
      // An area grant covers operations of that area only.
      {"menu:", none, "forbidden: `menu:` is not granted to window `main`"},
      {"menus:new", none, "forbidden: `menus:new` is not granted to window `main`"},
      {"", none, "forbidden: `` is not granted to window `main`"},
  };
  for (const Case& c : cases) {
    auto verdict = launcher_permissions().check("main", c.operation, c.args);
    if (c.refusal) {
      // Ends the whole test when the call was granted, since there is then no error to compare on
      // the next line.
      ASSERT_FALSE(verdict) << c.operation;
      EXPECT_EQ(verdict.error(), c.refusal);
    } else {
      // The streamed text is evaluated only when the expectation fails, so a granted verdict is
      // not asked for its error.
      EXPECT_TRUE(verdict) << c.operation << ": " << verdict.error();
    }
  }
  // An area's operations share its row; others have their own.
  EXPECT_EQ(launcher_permissions().check("main", "menu:new", none).value()->name, "menu:*");
  // A row for a single operation bears that operation's full name, whereas menu:new above is
  // answered by the wildcard row menu:*.
  EXPECT_EQ(launcher_permissions().check("main", "window:close", none).value()->name,
            "window:close");
}

// The start of the URL decides, and it must match exactly: capital letters in the scheme or a
// space before it lead to refusal, and "https:/x" shows that the scheme's name without both
// slashes is not enough.
TEST(PagePermissions, OpensOnlyMailTelephoneAndWebUrls) {
  const char* allowed[] = {"https://tavon.example/notes", "http://127.0.0.1:8080/x",
                           "mailto:help@tavon.example", "tel:+82-2-000-0000"};
  const char* refused[] = {"file:///etc/passwd",
                           "javascript:alert(1)",
                           "ftp://tavon.example/",
                           "tavon://localhost/index.html",
                           "HTTPS://tavon.example/",
                           " https://tavon.example/",
                           "data:text/html,hi",
                           "https:/x",
                           ""};
  // Both operations follow one rule and differ only in the name that the refusal quotes.
  for (const char* operation : {"opener:open_url", "process:open"}) {
    for (const char* url : allowed) {
      auto verdict = launcher_permissions().check("main", operation, Json{{"url", url}});
      EXPECT_TRUE(verdict) << operation << " " << url;
    }
    for (const char* url : refused) {
      auto verdict = launcher_permissions().check("main", operation, Json{{"url", url}});
      ASSERT_FALSE(verdict) << operation << " " << url;
      // The refused URL is repeated as given, so the empty one yields a text ending in "not ``".
      EXPECT_EQ(verdict.error(), "forbidden: `" + std::string(operation) +
                                     "` may open only mailto:, tel:, http:// and https:// URLs, "
                                     "not `" +
                                     url + "`");
    }
    // Three ways to have no usable URL: no argument at all, a number in place of text, and an
    // acceptable address under the wrong key. They get a text of their own, unlike a URL that is
    // present but refused.
    for (const Json& args : {Json::object(), Json{{"url", 5}}, Json{{"path", "https://x"}}}) {
      auto verdict = launcher_permissions().check("main", operation, args);
      ASSERT_FALSE(verdict);
      EXPECT_EQ(verdict.error(),
                "forbidden: `" + std::string(operation) + "` needs a `url` text argument");
    }
  }
}

// The same operation is granted to `main` above, so the window label alone accounts for this
// refusal.
TEST(PagePermissions, GrantsNothingToAnotherWindow) {
  auto verdict = launcher_permissions().check("other", "window:minimize", Json::object());
  ASSERT_FALSE(verdict);
  EXPECT_EQ(verdict.error(), "forbidden: `window:minimize` is not granted to window `other`");
}

}  // namespace
}  // namespace tavon::shell
