/*
 * Exercises the control plane settings against real files in a temporary data directory: address
 * checks first, then reading and writing, then the operations that move the address. Many of the
 * later tests store settings, sign in through file and memory, run an operation, and compare the
 * settings and what is left of the session. The switch tests also lay out files that must vanish
 * and files that must stay. The last group starts a request, in some cases changes the stored
 * settings behind its back, and checks whether its result may still be written.
 */
#include "desktop/control_plane/settings.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/text.hpp"
#include "desktop/control_plane/session.hpp"
#include "desktop/shell/app_state.hpp"
#include "tests/support/temp_data_dir.hpp"

namespace bv {
namespace {

namespace fs = std::filesystem;

TEST(ControlPlaneApiUrl, Normalize) {
  struct Case {
    std::string_view input, expected, error;
  };
  // An empty error marks an input that must be accepted. Slashes are removed only at the very end,
  // so the one before "?x=1" stays, while "///" shrinks to nothing and counts as empty. The mailto
  // address fails on its scheme, which is checked before the host.
  const Case cases[] = {
      {"  https://api.example.com/  ", "https://api.example.com", ""},
      {"https://Api.Example.com/Base//", "https://Api.Example.com/Base", ""},
      {"http://127.0.0.1:8787/?x=1", "http://127.0.0.1:8787/?x=1", ""},
      {"ftp://files.example.com", "", "Control plane API URL must use http or https."},
      {"mailto:x@example.com", "", "Control plane API URL must use http or https."},
      {"   ", "", "Control plane API URL cannot be empty."},
      {"///", "", "Control plane API URL cannot be empty."},
      {"not a url", "", "Control plane API URL is invalid: relative URL without a base"},
      {"http://exa mple.com", "", "Control plane API URL is invalid: invalid domain character"},
  };
  for (const auto& c : cases) {
    auto r = normalize_control_plane_api_url(c.input);
    if (c.error.empty()) {
      // The error is streamed only when the assertion fails, which is the one case in which r
      // holds an error to read.
      ASSERT_TRUE(r) << c.input << ": " << r.error();
      EXPECT_EQ(*r, c.expected);
    } else {
      ASSERT_FALSE(r) << c.input;
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(ControlPlaneApiUrl, LocalDevelopmentAddress) {
  struct Case {
    std::string_view input;
    bool local;
  };
  // The port decides as much as the host: without one, http gives 80 and https 443, so neither is
  // local. The scheme itself is not compared, and upper case in the host makes no difference.
  const Case cases[] = {
      {"http://[::1]:8787", true},      {"http://127.0.0.1:8787/", true},
      {"http://localhost:8787", true},  {"http://LOCALHOST:8787", true},
      {"https://localhost:8787", true}, {"http://localhost:8788", false},
      {"https://localhost", false},     {"http://localhost", false},
      {"http://10.0.0.1:8787", false},  {"http://api.example.com:8787", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_local_control_plane_api_url(c.input).value(), c.local) << c.input;
  EXPECT_EQ(is_local_control_plane_api_url("nope").error(),
            "Control plane API URL is invalid: relative URL without a base");
  EXPECT_TRUE(is_local_control_plane_api_url(kLocalControlPlaneApiUrl).value());
}

TEST(ControlPlaneSettingsFile, DefaultsWithoutAFileAndCreatesNothing) {
  test::TempDataDir home;
  auto s = read_control_plane_settings();
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, default_control_plane_settings());
  EXPECT_FALSE(fs::exists(home.data_dir()));
}

TEST(ControlPlaneSettingsFile, ReadRules) {
  test::TempDataDir home;
  auto file = home.data_dir() / "control-plane-settings.json";
  // Carries spaces, two trailing slashes and an unknown key; the address must come back normalised
  // and the extra key must not fail the read.
  test::write_file(file, R"({"apiUrl":"  https://api.example.com// ","installationId":"agent-1","extra":1})");
  auto s = read_control_plane_settings().value();
  EXPECT_EQ(s.api_url, "https://api.example.com");
  EXPECT_EQ(s.installation_id, "agent-1");
  EXPECT_EQ(s.registered_at, std::nullopt);

  // An address that is not accepted falls back on its own: registeredAt is still read, and the
  // file keeps its text because reading does not repair it.
  test::write_file(file, R"({"apiUrl":"not a url","registeredAt":5})");
  s = read_control_plane_settings().value();
  EXPECT_EQ(s.api_url, kLocalControlPlaneApiUrl);
  EXPECT_EQ(s.registered_at, 5u);
  EXPECT_EQ(test::read_file(file), R"({"apiUrl":"not a url","registeredAt":5})");

  // A missing address is treated more strictly than a bad one: apiUrl is required, so the whole
  // read fails.
  test::write_file(file, R"({"installationId":null})");
  EXPECT_EQ(read_control_plane_settings().error(),
            "failed to parse control plane settings: missing field `apiUrl` at line 1 column 23");
}

TEST(ControlPlaneSettingsFile, WrittenPrettyWithEveryKey) {
  test::TempDataDir home;
  ControlPlaneSettings s = default_control_plane_settings();
  s.registered_at = 7;
  ASSERT_TRUE(write_control_plane_settings(s));
  // Keys follow the order of fields(), and empty values are written as null rather than left out.
  EXPECT_EQ(test::read_file(home.data_dir() / "control-plane-settings.json"),
            "{\n  \"apiUrl\": \"http://127.0.0.1:8787\",\n  \"installationId\": null,\n  \"registeredAt\": 7,\n"
            "  \"lastCheckedAt\": null,\n  \"lastEventSyncedAt\": null,\n  \"eventSyncBaselineAt\": null\n}");
}

TEST(ControlPlaneSettingsFile, ForRequestReplacesOnlyTheAddress) {
  test::TempDataDir home;
  // The numbers are, in order, registered_at, last_checked_at, last_event_synced_at and
  // event_sync_baseline_at, all distinct so that a mixed-up field shows.
  ControlPlaneSettings stored{"https://api.example.com", "agent-1", 1, 2, 3, 4};
  ASSERT_TRUE(write_control_plane_settings(stored));
  auto same = control_plane_settings_for_request(std::nullopt).value();
  EXPECT_EQ(same, stored);
  auto other = control_plane_settings_for_request(" https://other.example.com/ ").value();
  EXPECT_EQ(other.api_url, "https://other.example.com");
  EXPECT_EQ(other.installation_id, "agent-1");
  EXPECT_EQ(control_plane_settings_for_request("ftp://x").error(), "Control plane API URL must use http or https.");
  EXPECT_EQ(read_control_plane_settings().value(), stored);
}

// A session with an hour left, so a test that loses it does so by sign-out and not by expiry.
DesktopAuthSession usable_session() {
  DesktopAuthSession s;
  s.code = "code";
  s.user_id = "user-1";
  s.authenticated_at = 1;
  s.session_token = "token";
  s.session_expires_at = unix_timestamp() + 3600;
  return s;
}

// Fills all four places that a sign-out has to empty: the session file, the session in memory, the
// pending sign-in and the last error. ASSERT_TRUE returns from this helper only, and it needs the
// helper to return void.
void sign_in(AppState& state) {
  ASSERT_TRUE(write_desktop_auth_session(usable_session()));
  state.desktop_auth->value.session = usable_session();
  state.desktop_auth->value.pending_login = "desktop-1";
  state.desktop_auth->value.login_error = "old failure";
}

// True only when none of the four is left, so a partial sign-out reads as not signed out.
bool signed_out(const test::TempDataDir& home, AppState& state) {
  const auto& auth = state.desktop_auth->value;
  return !fs::exists(home.data_dir() / "desktop-auth-session.json") && !auth.session && !auth.pending_login &&
         !auth.login_error;
}

TEST(ControlPlaneSettingsSave, ChangingTheAddressSignsOut) {
  test::TempDataDir home;
  AppState state;
  ControlPlaneSettings stored{"https://api.example.com", "agent-1", 1, 2, 3, 4};
  ASSERT_TRUE(write_control_plane_settings(stored));
  sign_in(state);

  // The same address after normalisation keeps the session.
  auto same = save_control_plane_api_url(state, " https://api.example.com/ ");
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, stored);
  EXPECT_TRUE(fs::exists(home.data_dir() / "desktop-auth-session.json"));
  EXPECT_TRUE(state.desktop_auth->value.session);

  auto bad = save_control_plane_api_url(state, "ftp://x");
  EXPECT_EQ(bad.error(), "Control plane API URL must use http or https.");
  EXPECT_TRUE(state.desktop_auth->value.session);

  auto moved = save_control_plane_api_url(state, "https://other.example.com/");
  ASSERT_TRUE(moved);
  // Saving moves the address alone; the installation id and the times stay, unlike in an
  // environment switch.
  ControlPlaneSettings expected = stored;
  expected.api_url = "https://other.example.com";
  EXPECT_EQ(*moved, expected);
  EXPECT_EQ(read_control_plane_settings().value(), expected);
  EXPECT_TRUE(signed_out(home, state));
}

// Every file of the data directory the switch deletes, and some it must keep.
const std::vector<std::string> kClearedFiles = {
    "github-connection-mode.json",
    "github-active-task-workspaces.json",
    "github-active-task-work-plans.json",
    "github-active-task-feedback-work-plans.json",
    "github-active-task-file-context-packs.json",
    "github-active-task-implementation-proposals.json",
    "github-active-task-feedback-fix-proposals.json",
    "github-active-task-patch-previews.json",
    "github-active-task-pull-request-proposals.json",
    "action-queue.json",
    "execution-records.json",
};
// The switch removes state files whose owner is ControlPlane. A file that has to outlive a switch
// belongs here, so that a wrong owner shows up as a failed test.
const std::vector<std::string> kKeptFiles = {
    "audit-events.json",       "developer-options-access.json", "workspace-trust.json",
    "recent-workspaces.json",  "onboarding-profile.json",       "execution-policy.json",
    "ai-provider-config.json", "workspace-scans/scan-1.json",
};

// The tests look only at whether these files exist, so placeholder content is enough. The event
// sync file sits in a folder, which the switch must remove as a whole.
void fill_data_dir(const test::TempDataDir& home) {
  for (const auto& f : kClearedFiles) test::write_file(home.data_dir() / f, "[]");
  for (const auto& f : kKeptFiles) test::write_file(home.data_dir() / f, "[]");
  test::write_file(home.data_dir() / "control-plane-event-sync" / "0123456789abcdef.json", "{}");
}

TEST(DeveloperEnvironmentSwitch, SameAddressChangesNothing) {
  test::TempDataDir home;
  AppState state;
  ControlPlaneSettings stored{"https://api.example.com", "agent-1", 1, 2, 3, 4};
  ASSERT_TRUE(write_control_plane_settings(stored));
  fill_data_dir(home);
  sign_in(state);
  // The trailing slash is normalised away before the comparison, so this counts as the same
  // address, and without force the switch stops after writing the settings back.
  auto r = switch_control_plane_environment("https://api.example.com/", state, false);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, stored);
  for (const auto& f : kClearedFiles) EXPECT_TRUE(fs::exists(home.data_dir() / f)) << f;
  EXPECT_TRUE(state.desktop_auth->value.session);
}

TEST(DeveloperEnvironmentSwitch, AnotherAddressClearsTheOldEnvironment) {
  test::TempDataDir home;
  AppState state;
  ASSERT_TRUE(write_control_plane_settings({"https://api.example.com", "agent-1", 1, 2, 3, 4}));
  fill_data_dir(home);
  sign_in(state);
  // The baseline is the clock reading taken during the switch, so it is bounded from both sides
  // instead of matched exactly.
  std::uint64_t before = unix_timestamp();
  auto r = switch_control_plane_environment(" https://api.staging.example.com/ ", state, false);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->api_url, "https://api.staging.example.com");
  EXPECT_EQ(r->installation_id, std::nullopt);
  EXPECT_EQ(r->registered_at, std::nullopt);
  EXPECT_EQ(r->last_checked_at, std::nullopt);
  EXPECT_EQ(r->last_event_synced_at, std::nullopt);
  ASSERT_TRUE(r->event_sync_baseline_at);
  EXPECT_GE(*r->event_sync_baseline_at, before);
  EXPECT_LE(*r->event_sync_baseline_at, unix_timestamp());
  EXPECT_EQ(read_control_plane_settings().value(), *r);
  for (const auto& f : kClearedFiles) EXPECT_FALSE(fs::exists(home.data_dir() / f)) << f;
  EXPECT_FALSE(fs::exists(home.data_dir() / "control-plane-event-sync"));
  for (const auto& f : kKeptFiles) EXPECT_TRUE(fs::exists(home.data_dir() / f)) << f;
  EXPECT_TRUE(signed_out(home, state));
}

TEST(DeveloperEnvironmentSwitch, ResetForcesTheSameAddress) {
  test::TempDataDir home;
  AppState state;
  // No baseline is stored, so finding one afterwards shows that the reset wrote it.
  ASSERT_TRUE(write_control_plane_settings({"https://api.example.com", "agent-1", 1, 2, 3, std::nullopt}));
  fill_data_dir(home);
  sign_in(state);
  auto r = switch_control_plane_environment("https://api.example.com", state, true);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->api_url, "https://api.example.com");
  EXPECT_EQ(r->installation_id, std::nullopt);
  EXPECT_TRUE(r->event_sync_baseline_at);
  EXPECT_FALSE(fs::exists(home.data_dir() / "action-queue.json"));
  EXPECT_TRUE(signed_out(home, state));
}

TEST(DeveloperEnvironmentSwitch, FailuresStopBeforeAnythingChanges) {
  test::TempDataDir home;
  AppState state;
  fill_data_dir(home);
  auto settings_file = home.data_dir() / "control-plane-settings.json";
  // Settings that cannot be read end the switch before anything is deleted.
  test::write_file(settings_file, "{");
  auto r = switch_control_plane_environment("https://api.example.com", state, true);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("failed to parse control plane settings: ")) << r.error();
  EXPECT_TRUE(fs::exists(home.data_dir() / "action-queue.json"));

  fs::remove(settings_file);
  // With the file gone the defaults are read, so the switch now gets as far as the address check,
  // which still comes before any deletion.
  r = switch_control_plane_environment("ftp://x", state, true);
  EXPECT_EQ(r.error(), "Control plane API URL must use http or https.");
  EXPECT_TRUE(fs::exists(home.data_dir() / "action-queue.json"));

  // A file that cannot be removed (here: a non-empty folder in its place) ends the switch
  // with its label; the files before it are gone, the settings are unchanged.
  fs::remove(home.data_dir() / "action-queue.json");
  test::write_file(home.data_dir() / "action-queue.json" / "x", "");
  // No force is needed: without a settings file the stored address is the local default, which
  // differs from this one.
  r = switch_control_plane_environment("https://api.example.com", state, false);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("failed to clear approval queue: ")) << r.error();
  // Removal goes file by file: this one comes before the approval queue and is gone, while the
  // execution records come after it and remain.
  EXPECT_FALSE(fs::exists(home.data_dir() / "github-active-task-pull-request-proposals.json"));
  EXPECT_TRUE(fs::exists(home.data_dir() / "execution-records.json"));
  EXPECT_FALSE(fs::exists(settings_file));
}

TEST(StoreRequestSettings, ChangesOnlyItsOwnFieldsOnTheCurrentSettings) {
  test::TempDataDir home;
  AppState state;
  ASSERT_TRUE(write_control_plane_settings({"https://api.example.com", "agent-1", 1, 2, 3, 4}));
  auto started = read_request_settings(std::nullopt).value();
  // Another command stores its own field meanwhile.
  auto other = read_control_plane_settings().value();
  // The request started with this field at 3, and this write makes it 30.
  other.last_event_synced_at = 30;
  ASSERT_TRUE(write_control_plane_settings(other));
  auto r = store_request_settings(state, started, [](ControlPlaneSettings& s) { s.last_checked_at = 99; });
  ASSERT_TRUE(r);
  // 99 is the request's own change and 30 the other command's; writing back the copy read at the
  // start would have restored 3.
  ControlPlaneSettings expected{"https://api.example.com", "agent-1", 1, 99, 30, 4};
  EXPECT_EQ(*r, expected);
  EXPECT_EQ(read_control_plane_settings().value(), expected);
}

TEST(StoreRequestSettings, NeverUndoesASwitchMadeMeanwhile) {
  test::TempDataDir home;
  AppState state;
  ASSERT_TRUE(write_control_plane_settings({"https://api.example.com", "agent-1", 1, 2, 3, 4}));
  auto started = read_request_settings(std::nullopt).value();
  auto switched = switch_control_plane_environment("https://api.staging.example.com", state, false).value();
  bool wrote = false;
  auto r = store_request_settings(
      state, started, [](ControlPlaneSettings& s) { s.installation_id = "agent-old"; },
      [&]() -> std::expected<void, std::string> {
        wrote = true;
        return {};
      });
  EXPECT_EQ(r.error(), kSettingsChangedMessage);
  // before_write must not run either, because the check comes ahead of it and whatever it stores
  // would belong to the old environment.
  EXPECT_FALSE(wrote);
  EXPECT_EQ(read_control_plane_settings().value(), switched);

  // A reset to the same address counts as a switch too.
  auto started2 = read_request_settings(std::nullopt).value();
  // Writes the settings directly with a baseline one second later, so address and counter match
  // and only the baseline can give the change away.
  ASSERT_TRUE(write_control_plane_settings([&] {
    auto s = switched;
    s.event_sync_baseline_at = *s.event_sync_baseline_at + 1;
    return s;
  }()));
  EXPECT_EQ(store_request_settings(state, started2, [](ControlPlaneSettings&) {}).error(), kSettingsChangedMessage);

  // A reset within the same second as the switch before it leaves the same address and switch
  // time behind, and still counts. (Retried until both land in one second.)
  for (int attempt = 0; attempt < 5; ++attempt) {
    auto before = switch_control_plane_environment("https://api.example.com", state, true).value();
    auto started3 = read_request_settings(std::nullopt).value();
    auto reset = switch_control_plane_environment("https://api.example.com", state, true).value();
    // In different seconds the baselines differ and would trigger the refusal themselves; only
    // equal ones leave the counter as the deciding sign.
    if (reset.event_sync_baseline_at != before.event_sync_baseline_at) continue;
    EXPECT_EQ(store_request_settings(state, started3, [](ControlPlaneSettings& s) { s.installation_id = "agent-old"; })
                  .error(),
              kSettingsChangedMessage);
    EXPECT_EQ(read_control_plane_settings().value(), reset);
    break;
  }
}

TEST(StoreRequestSettings, StoringAnotherAddressSignsOut) {
  test::TempDataDir home;
  AppState state;
  ASSERT_TRUE(write_control_plane_settings({"https://api.example.com", "agent-1", 1, 2, 3, 4}));
  sign_in(state);
  // Given explicitly but equal after normalisation, so storing it is not a change of address.
  auto same = read_request_settings(std::string("https://api.example.com/")).value();
  ASSERT_TRUE(store_request_settings(state, same, [](ControlPlaneSettings&) {}));
  EXPECT_TRUE(state.desktop_auth->value.session);

  auto other = read_request_settings(std::string("https://other.example.com")).value();
  auto r = store_request_settings(state, other, [](ControlPlaneSettings& s) { s.last_checked_at = 5; });
  ASSERT_TRUE(r);
  EXPECT_EQ(r->api_url, "https://other.example.com");
  // Unlike a switch, a request that stores another address keeps the installation id.
  EXPECT_EQ(r->installation_id, "agent-1");
  EXPECT_TRUE(signed_out(home, state));
}

}  // namespace
}  // namespace bv
