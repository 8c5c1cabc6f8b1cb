/*
 * Runs sign-in and ticket requests against local servers and checks both the outcome as text and
 * what was sent. A login stores the token and the name in the session slot; a ticket is then asked
 * for with the slot's token or with one passed in directly. Tests set the reply for a path before
 * the call and read the recorded requests after it. The slot sits behind a lock that is poisoned
 * when its holder fails, which the final test relies on.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "account/auth.hpp"
#include "support/fixtures.hpp"
#include "support/http_fixture.hpp"

namespace tavon {
namespace {

using Framing = test::FixtureServer::Framing;
using Reply = test::FixtureServer::Reply;

// Folds success and failure into one string so that a table can list either. The prefix keeps a
// returned value from passing for an error text.
template <class T>
std::string outcome(const Result<T>& result) {
  return result ? "ok: " + *result : result.error().display();
}

class AuthTest : public ::testing::Test {
 protected:
  // The members are complete before this body runs, so the server can already give its address.
  AuthTest() { fixture.app->config.auth_base_url = server.url(""); }

  Result<std::string> login(const std::string& username, const std::string& password) {
    return auth_login(*fixture.app, slot, username, password);
  }
  // Returns a copy, so the lock is released on return and a later login can take it. The slot must
  // not be poisoned, since value() needs a guard to hand over.
  std::optional<AuthSession> session() {
    auto guard = lock_auth(slot).value();
    return *guard;
  }

  test::FixtureServer server;
  test::TestApp fixture;
  SessionSlot slot;
};

TEST_F(AuthTest, LoginSendsTheCredentialsExactlyAndKeepsTheServersSpelling) {
  // The reply carries a field the login has no use for, and it must not be an error.
  server.reply("/auth/login",
               {200, R"({"session":"tok-1","username":"Player1","roles":["tester"]})"});
  EXPECT_EQ(outcome(login("player1", "p\"a\\ss wörd 한글\t")), "ok: Player1");
  EXPECT_EQ(slot.username(), "Player1");
  EXPECT_EQ(session()->session, "tok-1");

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/auth/login");
  // In this raw literal \t is a backslash and a letter: the tab, the quote and the backslash are
  // escaped, while the letters outside ASCII travel as they are. Comparing the whole text also
  // fixes the order of the keys.
  EXPECT_EQ(requests[0].body, R"({"password":"p\"a\\ss wörd 한글\t","username":"player1"})");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[0].header("authorization"), std::nullopt);
}

TEST_F(AuthTest, FailedLoginsLeaveTheSessionAsItWas) {
  {
    // The braces end the guard's life before the logins below, which need the same lock.
    auto guard = lock_auth(slot).value();
    *guard = AuthSession{"old-token", "Old"};
  }
  struct Case {
    Reply reply;
    std::string expected;
  };
  std::string decode = "http: error decoding response body";
  // Only the 401 status means wrong credentials; a 403 whose body says the same is still a plain
  // HTTP error. With status 200, a field that is missing, repeated, null or of the wrong type
  // makes the whole reply undecodable.
  for (const Case& c : std::vector<Case>{
           // The body of a 401 is never read, however long it is.
           {{401, "", Framing::Endless}, "auth: invalid_credentials"},
           {{403, R"({"error":"invalid_credentials"})"},
            "http: HTTP status client error (403 Forbidden) for url (" + server.url("/auth/login") +
                ")"},
           {{500, ""},
            "http: HTTP status server error (500 Internal Server Error) for url (" +
                server.url("/auth/login") + ")"},
           {{200, "not json"}, decode},
           {{200, ""}, decode},
           {{200, R"({"username":"x"})"}, decode},
           {{200, R"({"session":5,"username":"x"})"}, decode},
           {{200, R"({"session":"a","username":null})"}, decode},
           {{200, R"({"session":"a","session":"b","username":"x"})"}, decode},
           {{200, R"(["a","b"])"}, decode},
       }) {
    server.reply("/auth/login", c.reply);
    EXPECT_EQ(outcome(login("u", "p")), c.expected) << c.reply.status << " " << c.reply.body;
    // Checked after each case, so a login that stores half a session is caught at the reply that
    // caused it.
    EXPECT_EQ(session()->session, "old-token");
  }
  EXPECT_EQ(slot.username(), "Old");
}

TEST_F(AuthTest, SecondLoginReplacesTheFirstAndItsTokenBuysTheTicket) {
  server.reply("/auth/login", {200, R"({"session":"tok-1","username":"First"})"});
  ASSERT_TRUE(login("a", "b"));
  server.reply("/auth/login", {200, R"({"session":"tok-2","username":"Second"})"});
  ASSERT_TRUE(login("a", "b"));
  EXPECT_EQ(slot.username(), "Second");

  server.reply("/auth/ticket", {200, R"({"ticket":"T-2"})"});
  EXPECT_EQ(outcome(obtain_launch_ticket(*fixture.app, slot)), "ok: T-2");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  // Entries 0 and 1 are the two logins, so the ticket request is the third.
  EXPECT_EQ(requests[2].path, "/auth/ticket");
  EXPECT_EQ(requests[2].header("authorization"), "Bearer tok-2");
  EXPECT_EQ(requests[2].header("content-type"), std::nullopt);
  EXPECT_EQ(requests[2].body, "");
}

TEST_F(AuthTest, TicketReplies) {
  struct Case {
    Reply reply;
    std::string expected;
  };
  std::string decode = "http: error decoding response body";
  // A ticket is handed on unaltered: the first expected text has two spaces after the colon, one
  // from the prefix and one from the ticket. An empty ticket is accepted, and a ticket inside a
  // 500 reply is ignored.
  for (const Case& c : std::vector<Case>{
           {{200, R"({"ticket":" T-1 ","expires":3600})"}, "ok:  T-1 "},
           {{200, R"({"ticket":""})"}, "ok: "},
           {{200, R"({"expires":3600})"}, decode},
           {{200, R"({"ticket":7})"}, decode},
           {{200, R"({"ticket":"a","ticket":"b"})"}, decode},
           {{401, "", Framing::Endless}, "auth: invalid_session"},
           {{403, ""},
            "http: HTTP status client error (403 Forbidden) for url (" +
                server.url("/auth/ticket") + ")"},
           {{500, R"({"ticket":"fallback?"})"},
            "http: HTTP status server error (500 Internal Server Error) for url (" +
                server.url("/auth/ticket") + ")"},
       }) {
    server.reply("/auth/ticket", c.reply);
    // The token is passed in directly, so no one has to be signed in.
    EXPECT_EQ(outcome(request_launch_ticket(*fixture.app, "tok")), c.expected)
        << c.reply.status << " " << c.reply.body;
  }
  for (const auto& request : server.requests()) {
    EXPECT_EQ(request.header("authorization"), "Bearer tok");
  }
}

TEST_F(AuthTest, TokensThatCannotBeAHeaderValueAreNeverSent) {
  // The third token needs its explicit length of 3, or the string would end at the NUL and become
  // a harmless "a".
  for (const std::string& token : {std::string("a\r\nX-Injected: 1"), std::string("a\nb"),
                                   std::string("a\0b", 3), std::string("\x7f")}) {
    EXPECT_EQ(outcome(request_launch_ticket(*fixture.app, token)),
              "http: builder error for url (" + server.url("/auth/ticket") + ")");
  }
  // The error text alone would not show that nothing was sent; the empty record does.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(AuthTest, InvalidSessionKeepsThePlayerSignedIn) {
  {
    auto guard = lock_auth(slot).value();
    *guard = AuthSession{"expired", "Player1"};
  }
  server.reply("/auth/ticket", {401, "{}"});
  // The refusal is reported to the caller, but the slot is not cleared.
  EXPECT_EQ(outcome(obtain_launch_ticket(*fixture.app, slot)), "auth: invalid_session");
  EXPECT_EQ(slot.username(), "Player1");
}

TEST_F(AuthTest, SilentAndTricklingServersEndInTimeWithTheirReason) {
  // One second serves both cases: as the longest silence allowed, and as the time a transfer may
  // stay under the minimum rate. The rate in the expected text comes from settings this test
  // leaves alone.
  fixture.app->config.http.stall_timeout = std::chrono::seconds(1);
  struct Case {
    Framing framing;
    std::string expected;  // after "http: "
  };
  const Case cases[] = {
      {Framing::Never,
       "error sending request for url ({url}): timed out (nothing received for 1 s)"},
      {Framing::Trickle,
       "request or response body error for url ({url}): transfer too slow (under 1024 bytes/s "
       "for 1 s)"},
  };
  for (const auto& c : cases) {
    server.reply("/auth/login", {200, "", c.framing});
    server.reply("/auth/ticket", {200, "", c.framing});
    for (const std::string path : {"/auth/login", "/auth/ticket"}) {
      auto result =
          path == "/auth/login" ? login("u", "p") : request_launch_ticket(*fixture.app, "tok");
      std::string expected = c.expected;
      // The address is known only at run time, so it replaces the five characters of the
      // placeholder here.
      expected.replace(expected.find("{url}"), 5, server.url(path));
      EXPECT_EQ(outcome(result), "http: " + expected);
    }
  }
  EXPECT_FALSE(slot.username());
}

TEST_F(AuthTest, ASteadyTrickleEndsAtTheReplyDeadline) {
  // 20 bytes a second passes the rate limit for ever; only the deadline ends it.
  fixture.app->config.http.min_transfer_rate = 1;
  // Longer than the deadline on purpose: were it shorter, a stall could end the request first and
  // give a different reason.
  fixture.app->config.http.stall_timeout = std::chrono::seconds(5);
  fixture.app->config.http.reply_deadline = std::chrono::seconds(1);
  for (const std::string path : {"/auth/login", "/auth/ticket"}) {
    server.reply(path, {200, "", Framing::Trickle});
    auto result =
        path == "/auth/login" ? login("u", "p") : request_launch_ticket(*fixture.app, "tok");
    EXPECT_EQ(outcome(result), "http: request or response body error for url (" + server.url(path) +
                                   "): timed out (no complete answer within 1 s)");
  }
  EXPECT_FALSE(slot.username());
}

TEST_F(AuthTest, SignInAndTicketsNeverFollowARedirect) {
  // The redirect's target would accept anything and answer with its own session.
  test::FixtureServer elsewhere;
  elsewhere.reply("/auth/login", {200, R"({"session":"theirs","username":"Them"})"});
  elsewhere.reply("/auth/ticket", {200, R"({"ticket":"theirs"})"});
  // Declared before the authority and the server that use its files, so it is destroyed after
  // them.
  test::TempDir certs;
  auto authority = test::make_test_authority(certs.path());
  test::FixtureServer secure(&authority);
  // Without this authority the client would reject the test certificate, and the HTTPS cases would
  // fail before any redirect arrived.
  fixture.app->config.http.extra_ca_file = authority.ca_cert.string();
  // 307 and 308 ask for the same method and body again, so following one would hand the password
  // to the other server. The other codes must be refused as well.
  for (int code : {301, 302, 303, 307, 308}) {
    for (auto* origin : {&server, &secure}) {
      fixture.app->config.auth_base_url = origin->url("");
      for (const std::string path : {"/auth/login", "/auth/ticket"}) {
        origin->reply(path, Reply::redirect(code, elsewhere.url(path)));
        auto result =
            path == "/auth/login" ? login("u", "p") : request_launch_ticket(*fixture.app, "tok");
        EXPECT_EQ(outcome(result),
                  "http: error following redirect for url (" + origin->url(path) + ")")
            << code;
      }
    }
  }
  EXPECT_TRUE(elsewhere.requests().empty());
  EXPECT_FALSE(slot.username());
}

TEST_F(AuthTest, RepliesThatAreNotHttpAreNoResponse) {
  // The first reply has a status that is no number. The second starts with a NUL, so its length of
  // 7 is given: three bytes and two line ends.
  for (std::string reply :
       {std::string("HTTP/1.1 abc\r\n\r\n"), std::string("\x00\xfe\x01\r\n\r\n", 7)}) {
    test::RawServer raw(reply, test::RawServer::After::Close);
    fixture.app->config.auth_base_url = raw.url("");
    EXPECT_EQ(outcome(login("u", "p")),
              "http: error sending request for url (" + raw.url("/auth/login") + ")");
    EXPECT_EQ(outcome(request_launch_ticket(*fixture.app, "tok")),
              "http: error sending request for url (" + raw.url("/auth/ticket") + ")");
  }
  EXPECT_FALSE(slot.username());
}

TEST_F(AuthTest, PoisonedSlotRefusesLoginAfterTheServerAcceptedIt) {
  // The exception unwinds past the guard while the lock is held, and that is what poisons the
  // slot. The session written just before must not be used by anyone afterwards.
  auto fail_while_holding_the_lock = [&] {
    auto guard = lock_auth(slot).value();
    *guard = AuthSession{"half", "Half"};
    throw std::runtime_error("failed mid-update");
  };
  EXPECT_THROW(fail_while_holding_the_lock(), std::runtime_error);
  server.reply("/auth/login", {200, R"({"session":"tok","username":"Player1"})"});
  EXPECT_EQ(outcome(login("u", "p")), "auth: auth state poisoned");
  EXPECT_EQ(server.requests().size(), 1u);  // the lock is taken only after the exchange
  EXPECT_EQ(outcome(obtain_launch_ticket(*fixture.app, slot)), "auth: auth state poisoned");
  // Half was stored, yet a poisoned slot gives no name at all.
  EXPECT_FALSE(slot.username());
}

}  // namespace
}  // namespace tavon
