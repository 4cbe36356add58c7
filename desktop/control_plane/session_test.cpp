/*
 * Checks the stored sign-in session, the status built from it, the remembered developer options
 * access and the decoding of a token payload. The file tests write JSON into a temporary data
 * directory and compare what comes back, down to exact text and parse errors. The status tests
 * drive auth_status through both its sources, the in-memory state, which they set directly, and
 * the session file. They pin which source wins and when a session file is deleted.
 */
#include "desktop/control_plane/session.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/text.hpp"
#include "desktop/shell/app_state.hpp"
#include "tests/support/temp_data_dir.hpp"

namespace bv {
namespace {

namespace fs = std::filesystem;

// Builds a complete session in which only expiry and token vary, so a test's outcome hangs on
// those two.
DesktopAuthSession session_expiring(std::optional<std::uint64_t> at, std::string token = "token") {
  DesktopAuthSession s;
  s.code = "code-1";
  s.user_id = "user-1";
  s.email = "a@example.com";
  s.display_name = "A";
  s.authenticated_at = 100;
  s.session_token = std::move(token);
  s.session_expires_at = at;
  return s;
}

TEST(DesktopSessionUsable, Rules) {
  const std::uint64_t now = 1000;
  struct Case {
    std::string user, token;
    std::optional<std::uint64_t> expires;
    bool usable;
  };
  // With now at 1000, an expiry of 1001 passes while 1000 and 999 fail, and so does a session
  // without an expiry. The CR LF case keeps a token from adding a header line of its own, and 0x7f
  // counts as a control character. Spaces around a token, as in the last case, do not disqualify
  // it.
  const Case cases[] = {
      {"user-1", "token", 1001, true},    {"user-1", "token", 1000, false},  // expires this second
      {"user-1", "token", 999, false},    {"user-1", "token", std::nullopt, false},
      {"   ", "token", 2000, false},      {"user-1", "", 2000, false},
      {"user-1", " \t ", 2000, false},    {"user-1", "tok\r\nX-Injected: 1", 2000, false},
      {"user-1", "tok\x7f", 2000, false}, {"user-1", " token ", 2000, true},
  };
  for (const auto& c : cases) {
    DesktopAuthSession s = session_expiring(c.expires, c.token);
    s.user_id = c.user;
    EXPECT_EQ(desktop_auth_session_usable(s, now), c.usable) << c.user << "|" << c.token;
  }
}

TEST(DesktopSessionFile, ReadWriteAndClear) {
  test::TempDataDir home;
  EXPECT_EQ(read_desktop_auth_session().value(), std::nullopt);
  EXPECT_TRUE(clear_desktop_auth_session());
  auto s = session_expiring(5000);
  ASSERT_TRUE(write_desktop_auth_session(s));
  EXPECT_EQ(test::read_file(home.data_dir() / "desktop-auth-session.json"),
            "{\n  \"code\": \"code-1\",\n  \"userId\": \"user-1\",\n  \"email\": \"a@example.com\",\n"
            "  \"displayName\": \"A\",\n  \"authenticatedAt\": 100,\n  \"isTester\": false,\n"
            "  \"sessionToken\": \"token\",\n  \"sessionExpiresAt\": 5000\n}");
  auto back = read_desktop_auth_session().value();
  ASSERT_TRUE(back);
  EXPECT_EQ(write_compact(*back), write_compact(s));

  // Only the required keys: the rest take their defaults.
  test::write_file(home.data_dir() / "desktop-auth-session.json", R"({"code":"c","userId":"u","authenticatedAt":1})");
  back = read_desktop_auth_session().value();
  ASSERT_TRUE(back);
  EXPECT_EQ(
      write_compact(*back),
      R"({"code":"c","userId":"u","email":null,"displayName":null,"authenticatedAt":1,"isTester":false,"sessionToken":"","sessionExpiresAt":null})");

  // A required key is missing here, so the read fails instead of filling in a default. Column 25
  // is the closing brace, where the object ends without the key.
  test::write_file(home.data_dir() / "desktop-auth-session.json", R"({"code":"c","userId":"u"})");
  EXPECT_EQ(read_desktop_auth_session().error(),
            "failed to parse desktop auth session: missing field `authenticatedAt` at line 1 column 25");
  ASSERT_TRUE(clear_desktop_auth_session());
  EXPECT_FALSE(fs::exists(home.data_dir() / "desktop-auth-session.json"));
}

class AuthStatusTest : public ::testing::Test {
 protected:
  // Declared before the state, so the directory is set up first and outlives the state on
  // teardown.
  test::TempDataDir home;
  AppState state;
  DesktopAuthState& auth() { return state.desktop_auth->value; }
  fs::path file() const { return home.data_dir() / "desktop-auth-session.json"; }
  std::string status() { return auth_status(state).value().status; }
};

TEST_F(AuthStatusTest, IdleOnFirstStartCreatesNothing) {
  auto s = auth_status(state).value();
  EXPECT_EQ(write_compact(s), R"({"status":"idle","session":null,"error":null})");
  // Asking for the status must not create the data directory as a side effect.
  EXPECT_FALSE(fs::exists(home.data_dir()));
}

TEST_F(AuthStatusTest, LoadsAUsableSessionFromTheFile) {
  auto stored = session_expiring(unix_timestamp() + 600);
  ASSERT_TRUE(write_desktop_auth_session(stored));
  auto s = auth_status(state).value();
  EXPECT_EQ(s.status, "authenticated");
  ASSERT_TRUE(s.session);
  EXPECT_EQ(write_compact(*s.session), write_compact(stored));
  EXPECT_TRUE(auth().session);
  // Memory now answers, even after the file is gone.
  ASSERT_TRUE(clear_desktop_auth_session());
  EXPECT_EQ(status(), "authenticated");
}

TEST_F(AuthStatusTest, AnUnusableFileIsDeleted) {
  const std::uint64_t now = unix_timestamp();
  // Each of these parses but cannot be used: no expiry, expiry at this very second, expiry in the
  // past, a blank token, a token with a line break. The status call deletes the file, so each
  // round writes it again.
  for (auto s : {session_expiring(std::nullopt), session_expiring(now), session_expiring(now - 10),
                 session_expiring(now + 600, "  "), session_expiring(now + 600, "a\nb")}) {
    ASSERT_TRUE(write_desktop_auth_session(s));
    EXPECT_EQ(status(), "idle");
    EXPECT_FALSE(fs::exists(file()));
  }
  // The missing keys read as an empty token and no expiry, so this well-formed file is unusable
  // rather than unreadable and is deleted.
  test::write_file(file(), R"({"code":"c","userId":"u","authenticatedAt":1})");
  EXPECT_EQ(status(), "idle");
  EXPECT_FALSE(fs::exists(file()));
}

// A file that fails to parse is reported and left in place, unlike one that parses to an unusable
// session.
TEST_F(AuthStatusTest, AnUnreadableFileFailsAndStays) {
  test::write_file(file(), R"({"code":"c","userId":"u"})");
  auto s = auth_status(state);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().starts_with("failed to parse desktop auth session: missing field `authenticatedAt`"));
  EXPECT_TRUE(fs::exists(file()));
}

// The order this pins is a usable session in memory, then a sign-in error, then a pending sign-in,
// and the file last.
TEST_F(AuthStatusTest, Precedence) {
  ASSERT_TRUE(write_desktop_auth_session(session_expiring(unix_timestamp() + 600)));
  auth().pending_login = "desktop-1";
  EXPECT_EQ(status(), "waiting");  // the file is not consulted while a sign-in waits
  auth().login_error = "browser login failed: denied";
  auto s = auth_status(state).value();
  EXPECT_EQ(write_compact(s), R"({"status":"error","session":null,"error":"browser login failed: denied"})");
  // Reading the status clears neither marker.
  EXPECT_TRUE(auth().pending_login);
  EXPECT_TRUE(auth().login_error);
  auth().session = session_expiring(unix_timestamp() + 600);
  s = auth_status(state).value();
  EXPECT_EQ(s.status, "authenticated");
  EXPECT_EQ(s.error, std::nullopt);
  // An expired in-memory session is dropped, with the file.
  auth().session = session_expiring(unix_timestamp() - 1);
  // The file's own session had 600 seconds left, yet it goes together with the expired one in
  // memory. The error planted earlier is still set and now shows through.
  EXPECT_EQ(status(), "error");
  EXPECT_FALSE(auth().session);
  EXPECT_FALSE(fs::exists(file()));
}

TEST(DeveloperOptionsAccessFile, ReadAndForget) {
  test::TempDataDir home;
  auto file = home.data_dir() / "developer-options-access.json";
  EXPECT_EQ(write_compact(read_developer_options_access().value()),
            R"({"remembered":false,"userId":null,"grantedAt":null})");
  EXPECT_EQ(write_compact(developer_options_access_forget().value()),
            R"({"remembered":false,"userId":null,"grantedAt":null})");
  test::write_file(file, R"({"remembered":true})");
  EXPECT_EQ(write_compact(read_developer_options_access().value()),
            R"({"remembered":true,"userId":null,"grantedAt":null})");
  test::write_file(file, R"({"userId":"u"})");
  EXPECT_EQ(read_developer_options_access().error(),
            "failed to parse developer options access: missing field `remembered` at line 1 column 14");
  ASSERT_TRUE(write_developer_options_access({true, "u", 9}));
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(read_developer_options_access().value(), (DeveloperOptionsAccess{true, "u", 9}));
  EXPECT_EQ(developer_options_access_forget().value(), DeveloperOptionsAccess{});
  EXPECT_FALSE(fs::exists(file));
}

TEST(JwtPayload, Decoding) {
  // {"sub":"a>b?"} in both alphabets: "eyJzdWIiOiJhPmI/In0" / "eyJzdWIiOiJhPmI_In0".
  const Json expected = {{"sub", "a>b?"}};
  EXPECT_EQ(jwt_payload_json("h.eyJzdWIiOiJhPmI/In0.sig"), expected);
  EXPECT_EQ(jwt_payload_json("h.eyJzdWIiOiJhPmI_In0.sig"), expected);
  EXPECT_EQ(jwt_payload_json("h.eyJzdWIiOiJhPmI_In0"), expected);
  EXPECT_EQ(jwt_payload_json("h.eyJzdWIiOiJhPmI_In0=.sig"), expected);
  // Decoding stops at the padding sign, so whatever follows it within the piece is ignored.
  EXPECT_EQ(jwt_payload_json("h.eyJzdWIiOiJhPmI_In0=!! anything"), expected);
  // The piece before the first dot may be empty, and the payload may be a bare JSON value, not
  // just an object.
  EXPECT_EQ(jwt_payload_json(".NDI"), Json(42));         // "42"
  EXPECT_EQ(jwt_payload_json("h.ImEi.x.y"), Json("a"));  // "\"a\""
  EXPECT_EQ(jwt_payload_json("no-dot"), std::nullopt);
  // A space inside the piece makes it invalid base64, while an empty piece decodes to nothing that
  // is JSON.
  EXPECT_EQ(jwt_payload_json("h.eyJz dWIiOiJhIn0.s"), std::nullopt);
  EXPECT_EQ(jwt_payload_json("h..s"), std::nullopt);
  EXPECT_EQ(jwt_payload_json("h.bm90IGpzb24.s"), std::nullopt);  // "not json"
}

}  // namespace
}  // namespace bv
