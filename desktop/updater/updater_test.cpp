/*
 * Tests the updater from the judging of one manifest up to whole installs over loopback servers
 * with freshly made signing keys. The early tests need no executable; the Install fixture gives
 * each test a folder with an old executable, and a release server to publish to. The packages are
 * shell scripts that print their version, so a test can both compare the bytes and run what was
 * installed. The last two tests start a separate probe program, because a restart replaces the
 * calling process and a kill ends it.
 */
#include "desktop/updater/updater.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/format.hpp"
#include "tests/support/git_sandbox.hpp"
#include "tests/support/temp_home.hpp"
#include "tests/support/update_release.hpp"

// POSIX leaves it to the program to declare this; posix_spawn gets it so that children inherit the
// environment.
extern char** environ;

namespace bv::updater {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ---- versions and manifests ----

TEST(Manifest, AnswersAreJudgedIntoNoneAnUpdateOrOneClearText) {
  // The defaults make a valid manifest, so a case spoils just the field it is about. The signature
  // only has to be non-blank, since judging does not decode it.
  const auto manifest = [](std::string version, std::string url = "https://releases.example/brimvale-0.2.0",
                           std::string signature = "c2ln") {
    return nlohmann::ordered_json{{"version", version}, {"notes", "n"}, {"pub_date", "2026-07-01T12:00:00Z"}, {"url", url},
                          {"signature", signature}}
        .dump();
  };
  struct Case {
    const char* name;
    long status;
    std::string body;
    std::string expected;  // "none", "update VERSION", or the error text
  };
  // Each case is judged against the running version 0.1.1. By semantic version order 0.1.2-beta.1
  // lies above it and 0.1.1-rc.1 below it.
  const Case cases[] = {
      {"no content", 204, "", "none"},
      {"newer", 200, manifest("0.2.0"), "update 0.2.0"},
      {"newer pre-release", 200, manifest("0.1.2-beta.1"), "update 0.1.2-beta.1"},
      {"newer with a v", 200, manifest("v0.2.0"), "update v0.2.0"},
      {"newer, shown trimmed", 200, manifest(" 0.2.0\n"), "update 0.2.0"},
      {"same with build metadata", 200, manifest("0.1.1+linux.7"), "none"},
      {"same", 200, manifest("0.1.1"), "none"},
      {"older", 200, manifest("0.1.0"), "none"},
      {"pre-release of the running version", 200, manifest("0.1.1-rc.1"), "none"},
      {"loopback http", 200, manifest("0.2.0", "http://127.0.0.1:8123/p"), "update 0.2.0"},
      {"server error", 500, "oops", "failed to check for updates: HTTP 500 Internal Server Error"},
      {"not found", 404, "", "failed to check for updates: HTTP 404 Not Found"},
      {"other success", 202, "", "failed to check for updates: HTTP 202 Accepted"},
      {"not JSON", 200, "<html>", "the update manifest is not valid: expected value at line 1 column 1"},
      {"no url", 200, R"({"version":"0.2.0","signature":"c2ln"})",
       "the update manifest is not valid: missing field `url`"},
      {"not a version", 200, manifest("0.2"), "the update manifest is not valid: version \"0.2\" is not a semantic version"},
      {"plain http", 200, manifest("0.2.0", "http://releases.example/p"),
       "the update manifest is not valid: the update download address must be an absolute https address: "
       "\"http://releases.example/p\""},
      {"relative", 200, manifest("0.2.0", "/releases/p"),
       "the update manifest is not valid: the update download address must be an absolute https address: \"/releases/p\""},
      {"ftp", 200, manifest("0.2.0", "ftp://127.0.0.1/p"),
       "the update manifest is not valid: the update download address must be an absolute https address: "
       "\"ftp://127.0.0.1/p\""},
      {"no signature", 200, manifest("0.2.0", "https://releases.example/p", " "),
       "the update manifest is not valid: the signature is empty"},
  };
  for (const Case& c : cases) {
    // The reason is passed empty, yet the expected texts hold phrases such as "Not Found": these
    // come from the status number.
    const auto judged = judge_manifest_answer(c.status, "", c.body, "0.1.1");
    // Folds the three outcomes into one text: an error, an update with its version, or none. A
    // single comparison then covers both the kind of outcome and its wording.
    const std::string seen = !judged ? judged.error() : (*judged ? "update " + (*judged)->version : "none");
    EXPECT_EQ(seen, c.expected) << c.name;
  }
  // The table compares only versions and errors, so the other fields of an accepted update are
  // checked here.
  const auto update = judge_manifest_answer(200, "", manifest("0.2.0"), "0.1.1");
  ASSERT_TRUE(update && *update);
  EXPECT_EQ((*update)->current_version, "0.1.1");
  EXPECT_EQ((*update)->date, "2026-07-01T12:00:00Z");
  EXPECT_EQ((*update)->notes, "n");
  EXPECT_EQ((*update)->download_url, "https://releases.example/brimvale-0.2.0");
  EXPECT_EQ((*update)->signature, "c2ln");
}

TEST(Check, AsksTheEndpointWithItsPlaceholdersFilledAndReportsTransportFailures) {
  test::ReleaseServer server;
  server.publish({.manifest_status = 204});
  const Settings settings{{server.endpoint()}, "0.1.1", "x86_64"};
  const auto none = check(settings, 10s);
  ASSERT_TRUE(none) << none.error();
  // The outer value says that the check worked, the inner one that it found no update.
  EXPECT_FALSE(*none);
  // Comparing the whole list also shows that the endpoint was asked exactly once.
  EXPECT_EQ(server.requests(), std::vector<std::string>{"/api/desktop/update/linux/x86_64/0.1.1"});
  // {{arch}} appears twice, to show that each occurrence of a placeholder is filled.
  EXPECT_EQ(manifest_address("http://127.0.0.1:9/u/{{target}}/{{arch}}/{{current_version}}/{{arch}}", settings),
            "http://127.0.0.1:9/u/linux/x86_64/0.1.1/x86_64");
  EXPECT_EQ(machine_arch(), "x86_64") << "the machine these tests run on";

  // Nothing listens on the first endpoint: the second one answers.
  const Settings two{{"http://127.0.0.1:9/u/{{current_version}}", server.endpoint()}, "0.1.1", "x86_64"};
  // The server still answers 204, so success here means that the second endpoint was reached, not
  // that an update was found.
  EXPECT_TRUE(check(two, 10s));
  const Settings unreachable{{"http://127.0.0.1:9/u/{{current_version}}"}, "0.1.1", "x86_64"};
  // With no endpoint left to try, the last failure becomes the result; its address shows the
  // version already filled in.
  EXPECT_EQ(check(unreachable, 10s).error(),
            "failed to check for updates: could not connect to http://127.0.0.1:9/u/0.1.1: connection refused");
  EXPECT_EQ(check(Settings{{}, "0.1.1", "x86_64"}, 10s).error(), "no update endpoint is configured");
}

// ---- download and install ----

constexpr std::string_view kOldVersion = "brimvale 0.1.1";

// A runnable executable that prints its version and arguments; padded so that it arrives in
// many pieces.
std::string executable_text(std::string_view version, size_t padding) {
  // `$*` prints the arguments, which lets the restart test see them. `exit 0` ends the script
  // before the padding, so the size does not change what it does. Padding is added in whole lines,
  // so the text may end a little longer than asked, and a padding of 0 adds none.
  std::string text = "#!/bin/sh\necho \"brimvale " + std::string(version) + " $*\"\nexit 0\n";
  while (text.size() < padding) text += "# padding to make the package arrive in pieces\n";
  return text;
}

// What the executable prints when run, without the final newline.
std::string run_version(const fs::path& executable) {
  auto ran = test::run_command({executable.string()}, executable.parent_path());
  // A program that fails to run gives a text that matches no version, so the comparison fails with
  // the reason in view.
  if (ran.exit_code != 0) return "did not run: " + ran.err;
  while (!ran.out.empty() && (ran.out.back() == '\n' || ran.out.back() == ' ')) ran.out.pop_back();
  return ran.out;
}

std::vector<std::string> folder_entries(const fs::path& folder) {
  std::vector<std::string> names;
  // The iterator also lists names that begin with a dot, so a leftover ".brimvale.update-..." file
  // would show up.
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // Directory order is unspecified; sorting makes the list comparable.
  std::sort(names.begin(), names.end());
  return names;
}

// The two key pairs are made once and shared by the suite, while folder, server and executable are
// new for each test. `key` stands for the application's own key and `other_key` for a foreign one.
class Install : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    key = new test::MinisignKey();
    other_key = new test::MinisignKey();
  }
  static void TearDownTestSuite() {
    delete key;
    delete other_key;
  }
  void SetUp() override {
    // A key that could not be made stops the test here, before it shows up as a puzzling signature
    // failure.
    ASSERT_EQ(key->error(), "");
    ASSERT_EQ(other_key->error(), "");
    test::write_file(executable(), old_text);
    fs::permissions(executable(), fs::perms(0755));
  }
  fs::path executable() const { return dir.path() / "brimvale"; }
  Settings settings() const { return Settings{{server.endpoint()}, "0.1.1", machine_arch()}; }
  // Publishes `package` as version 0.2.0 with `signature` (the signature file's text).
  void publish(const std::string& package, const std::string& signature, test::Release release = {}) {
    // Only manifest and package are overwritten; other fields of `release`, such as a status or an
    // announced length, stay as the test set them.
    release.manifest = test::manifest_json("0.2.0", server.package_url(), signature);
    release.package = package;
    server.publish(std::move(release));
  }
  static inline test::MinisignKey* key = nullptr;
  static inline test::MinisignKey* other_key = nullptr;
  const std::string old_text = executable_text("0.1.1", 0);
  // At least 307200 bytes, enough for the download to arrive in several pieces.
  const std::string new_text = executable_text("0.2.0", 300 * 1024);
  test::TempDir dir;
  test::ReleaseServer server;
};

TEST_F(Install, AGoodUpdateReplacesTheExecutableAndReportsItsProgress) {
  // A temporary file that a killed download left behind is cleared away.
  pid_t gone = 0;
  char* const no_args[] = {const_cast<char*>("/bin/true"), nullptr};
  ASSERT_EQ(posix_spawn(&gone, "/bin/true", nullptr, nullptr, no_args, environ), 0);
  // Waiting reaps the child. Until then its id would still exist as a zombie, kill(pid, 0) would
  // succeed and the stale file would be kept.
  waitpid(gone, nullptr, 0);
  // Follows the naming of real temporary files: the prefix for "brimvale", the process id, a dash
  // and a number.
  test::write_file(dir.path() / (".brimvale.update-" + std::to_string(gone) + "-1"), "partial");

  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy signature" : "pre-hashed signature");
    // The first pass leaves version 0.2.0 installed, so the second needs the old executable back.
    test::write_file(executable(), old_text);
    publish(new_text, key->sign(new_text, legacy));

    PageUpdater page(settings(), key->public_key_base64(), executable());
    const auto checked = page.check(10s);
    ASSERT_TRUE(checked) << checked.error();
    const auto record = nlohmann::ordered_json::parse(*checked);
    EXPECT_EQ(record["version"], "0.2.0");
    EXPECT_EQ(record["currentVersion"], "0.1.1");
    EXPECT_EQ(record["downloadUrl"], server.package_url());

    std::vector<DownloadEvent> events;
    const auto installed = page.download_and_install(record["rid"].get<std::uint64_t>(), 30s,
                                                     [&](const DownloadEvent& e) { events.push_back(e); });
    ASSERT_TRUE(installed) << installed.error();

    // The least a download with a body can send: Started, one Progress and Finished.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front().kind, DownloadEvent::Kind::Started);
    EXPECT_EQ(events.front().content_length, new_text.size());
    EXPECT_EQ(events.back().kind, DownloadEvent::Kind::Finished);
    std::uint64_t received = 0;
    // Skips the first and last event; what lies between must be Progress, and its lengths must add
    // up to the package.
    for (size_t i = 1; i + 1 < events.size(); ++i) {
      EXPECT_EQ(events[i].kind, DownloadEvent::Kind::Progress);
      received += events[i].chunk_length;
    }
    EXPECT_EQ(received, new_text.size());
    // More than four events means at least three pieces, as two of the events are Started and
    // Finished.
    EXPECT_GT(events.size(), 4u) << "the package arrives in several pieces";

    // Compared inside EXPECT_TRUE, so a failure does not print both texts of some 300 KB.
    EXPECT_TRUE(test::read_file(executable()) == new_text);
    EXPECT_EQ(run_version(executable()), "brimvale 0.2.0");
    // The temporary file was created with 0600, so 0755 shows that the old executable's mode was
    // carried over.
    EXPECT_EQ(fs::status(executable()).permissions() & fs::perms::all, fs::perms(0755));
    // In the first pass this also proves that the file of the ended process was removed.
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"brimvale"}) << "no temporary file is left";
  }
}

TEST_F(Install, NothingIsInstalledUnlessTheWholePackageVerifiesAgainstTheKey) {
  std::string one_byte_off = new_text;
  // Flips one bit in the middle and keeps the length, so only the signature can reveal the change.
  one_byte_off[new_text.size() / 2] ^= 0x20;
  const std::string good_signature = key->sign(new_text);
  std::string edited_comment = good_signature;
  // The replacement is as long as the 16 characters it replaces. The package itself still matches,
  // so the failure has to come from the signature over the trusted comment.
  edited_comment.replace(edited_comment.find("brimvale release"), 16, "brimvale RELEASE");

  struct Case {
    const char* name;
    std::string package;
    std::string signature;
    test::Release release;
    std::string pubkey;
    std::string error;
  };
  const std::string pubkey = key->public_key_base64();
  const auto key_id_error = [&] {
    // The key ids as minisign prints them, from the comment lines of the two public-key files.
    const auto id = [](const std::string& pub) {
      // "public key " is 11 characters long, so `at` points to the id, which runs to the end of
      // that line.
      const size_t at = pub.find("public key ") + 11;
      return pub.substr(at, pub.find('\n') - at);
    };
    return "update signature did not verify: it was made with another key (key id " +
           id(other_key->public_key_text()) + ", expected " + id(key->public_key_text()) + ")";
  };
  // The cases stop at different stages. A missing or malformed key, a malformed signature and a
  // foreign key id fail before the download; the 404 and the cut-off body fail during it; altered
  // bytes or comments fail after it, at verification. The cut-off case announces the full length
  // but sends half, and the expected remainder is the size minus that half, which holds for odd
  // sizes too.
  const Case cases[] = {
      {"signature of other bytes", new_text, key->sign(old_text), {}, pubkey,
       "update signature did not verify: the signature does not match the file"},
      {"signature from another key", new_text, other_key->sign(new_text), {}, pubkey, key_id_error()},
      {"package altered by one byte", one_byte_off, good_signature, {}, pubkey,
       "update signature did not verify: the signature does not match the file"},
      {"altered trusted comment", new_text, edited_comment, {}, pubkey,
       "update signature did not verify: the trusted comment does not match its signature"},
      {"truncated download", new_text.substr(0, new_text.size() / 2), good_signature,
       {.announced_package_length = new_text.size()}, pubkey,
       "failed to download update: the answer from " + server.package_url() +
           " was cut off: transfer closed with " + std::to_string(new_text.size() - new_text.size() / 2) +
           " bytes remaining to read"},
      {"package not found", new_text, good_signature, {.package_status = 404}, pubkey,
       "failed to download update: HTTP 404 Not Found"},
      {"signature that is no signature", new_text, "untrusted comment: x\nnonsense\n", {}, pubkey,
       "update signature did not verify: not a minisign signature"},
      {"no key built in", new_text, good_signature, {}, "", std::string(kNoSigningKey)},
      {"a key that is no key", new_text, good_signature, {}, "bm90IGEga2V5",
       "updates are refused: the update signing key is not valid: not a minisign public key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    publish(c.package, c.signature, c.release);
    const auto found = check(settings(), 10s);
    // The manifest itself must be accepted in each case, so that the refusal comes from the
    // install and not from the check.
    ASSERT_TRUE(found && *found) << (found ? "no update" : found.error());
    int events = 0;
    const auto installed = download_and_install(**found, c.pubkey, executable(), 30s, [&](const DownloadEvent&) { ++events; });
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), c.error);
    // Checked after each failure, and the executable is not written again between cases, so damage
    // by one case would also show in those after it.
    EXPECT_TRUE(test::read_file(executable()) == old_text) << "the old executable is byte-identical";
    EXPECT_EQ(run_version(executable()), kOldVersion);
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"brimvale"}) << "no temporary file is left";
  }

  // A manifest of an older version offers nothing to install.
  server.publish({.manifest = test::manifest_json("0.1.0", server.package_url(), good_signature), .package = new_text});
  // An older version with a good signature is still no update: the version decides before the
  // signature is looked at.
  const auto older = check(settings(), 10s);
  ASSERT_TRUE(older) << older.error();
  EXPECT_FALSE(*older);
  PageUpdater page(settings(), pubkey, executable());
  EXPECT_EQ(page.check(10s), "null");
  // The check found nothing and gave out no id, so even 1, the first id there would be, is
  // unknown.
  EXPECT_EQ(page.download_and_install(1, 10s, [](const DownloadEvent&) {}).error(),
            "no update with resource id 1: check for updates first");
  EXPECT_TRUE(test::read_file(executable()) == old_text);
}

TEST_F(Install, EveryRedirectOfThePackageIsHeldToTheAddressRule) {
  // A proxy that would serve the package for any address: were a refused address fetched, it
  // would show up here. Loopback addresses bypass it.
  test::LoopbackHttpServer proxy([&](const test::LoopbackRequest&) {
    return test::LoopbackResponse{.body = new_text};
  });
  test::ScopedEnv http_proxy("http_proxy", proxy.base_url());
  test::ScopedEnv no_proxy("no_proxy", "127.0.0.1");
  // "/hop/N/TARGET" redirects N more times, then to TARGET ("package" for the real package).
  test::LoopbackHttpServer redirector([&](const test::LoopbackRequest& request) {
    // For "/hop/4/package" this leaves "4/package". The number parse stops at the slash and gives
    // 4, and the target is what follows the first slash, so a target with slashes of its own stays
    // whole.
    const std::string rest = request.path.substr(std::string_view("/hop/").size());
    const int left = std::stoi(rest);
    const std::string target = rest.substr(rest.find('/') + 1);
    std::string location = fmt("/hop/{}/{}", left - 1, target);
    // At 0 the chain ends and the next redirect leads to the target itself.
    if (left == 0) location = target == "package" ? server.package_url() : target;
    return test::LoopbackResponse{.status = 302, .headers = {{"Location", location}}};
  });
  const auto hops = [&](int count, std::string_view target) {
    // The last redirect is sent by "/hop/0/", hence `count - 1`: five hops start at
    // "/hop/4/package" and pass 3, 2, 1 and 0 before the package.
    return fmt("{}/hop/{}/{}", redirector.base_url(), count - 1, target);
  };
  struct Case {
    const char* name;
    std::string first;
    std::string error;  // empty: installs
  };
  // Five and six hops lie on either side of the redirect limit. In the other cases the first
  // address is a good loopback one, so only the check on redirects can refuse the target.
  const Case cases[] = {
      {"five loopback hops", hops(5, "package"), ""},
      {"six hops", hops(6, "package"), "failed to download update: more than 5 redirects from " + hops(6, "package")},
      {"plain http elsewhere", hops(1, "http://example.invalid/pkg"),
       "failed to download update: the update download address must be an absolute https address: "
       "\"http://example.invalid/pkg\""},
      {"after two good hops", hops(3, "http://releases.example:8080/releases/brimvale"),
       "failed to download update: the update download address must be an absolute https address: "
       "\"http://releases.example:8080/releases/brimvale\""},
      {"another scheme", hops(1, "ftp://127.0.0.1/pkg"),
       "failed to download update: the update download address must be an absolute https address: "
       "\"ftp://127.0.0.1/pkg\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case installs the new version, so the old one is put back before each run.
    test::write_file(executable(), old_text);
    // The manifest names the redirector's address instead of the package's, and the check accepts
    // it because it is on loopback.
    server.publish({.manifest = test::manifest_json("0.2.0", c.first, key->sign(new_text)), .package = new_text});
    const auto found = check(settings(), 10s);
    ASSERT_TRUE(found && *found) << (found ? "no update" : found.error());
    const auto installed =
        download_and_install(**found, key->public_key_base64(), executable(), 30s, [](const DownloadEvent&) {});
    if (c.error.empty()) {
      ASSERT_TRUE(installed) << installed.error();
      EXPECT_EQ(run_version(executable()), "brimvale 0.2.0");
    } else {
      ASSERT_FALSE(installed);
      EXPECT_EQ(installed.error(), c.error);
      EXPECT_EQ(run_version(executable()), kOldVersion);
    }
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"brimvale"}) << "no temporary file is left";
  }
  // The error texts alone would not tell whether an address was fetched before it was refused; the
  // proxy's count does.
  EXPECT_EQ(proxy.request_count(), 0) << "no refused address was asked";
}

TEST(DownloadEvents, ReachThePageAsEventAndData) {
  using K = DownloadEvent::Kind;
  EXPECT_EQ(event_json({K::Started, 1024, 0}), R"({"event":"Started","data":{"contentLength":1024}})");
  // With no announced size `data` stays an empty object and holds no null.
  EXPECT_EQ(event_json({K::Started, std::nullopt, 0}), R"({"event":"Started","data":{}})");
  EXPECT_EQ(event_json({K::Progress, std::nullopt, 512}), R"({"event":"Progress","data":{"chunkLength":512}})");
  EXPECT_EQ(event_json({K::Finished, std::nullopt, 0}), R"({"event":"Finished","data":{}})");
}

// ---- from the outside: the installed program runs, and a kill never leaves a broken one ----

fs::path probe_program() { return fs::path(BRIMVALE_BINARY_DIR) / "bin" / "brimvale-update-probe"; }

TEST_F(Install, TheInstalledExecutableStartsAgainWithTheSameArguments) {
  // The probe installs over its own executable, a copy in the test's folder, and restarts it.
  fs::copy_file(probe_program(), executable(), fs::copy_options::overwrite_existing);
  // The update is a script that prints its arguments, so the output itself shows whether the new
  // file was started in place of the probe.
  const std::string restarted = executable_text("0.2.0", 1000);
  publish(restarted, key->sign(restarted));
  const auto ran = test::run_command(
      {executable().string(), server.endpoint(), key->public_key_base64(), "-", "--restart", "one", "two words"},
      dir.path());
  // The restart keeps the process, so this is the exit code of the new script.
  EXPECT_EQ(ran.exit_code, 0) << ran.out << ran.err;
  const std::string out = ran.out;
  EXPECT_NE(out.find("Finished\ninstalled 0.2.0\n"), std::string::npos) << out;
  // The probe prints "installed 0.2.0", then the script that took its place prints the last line.
  // Its `$*` leaves out the program's own name and holds the arguments after it.
  EXPECT_TRUE(out.ends_with("installed 0.2.0\nbrimvale 0.2.0 " + server.endpoint() + " " + key->public_key_base64() +
                            " - --restart one two words\n"))
      << out;
}

TEST_F(Install, AKillAtAnyMomentLeavesTheOldOrTheNewExecutableWholeAndRunnable) {
  // At least 1 MiB, more than in the other tests, which makes the download a larger target for the
  // kills.
  const std::string big_new = executable_text("0.2.0", 1024 * 1024);
  publish(big_new, key->sign(big_new));
  const std::string pubkey = key->public_key_base64();
  const std::string endpoint = server.endpoint();
  const std::string target = executable().string();
  const auto start_probe = [&] {
    std::vector<std::string> args = {probe_program().string(), endpoint, pubkey, target};
    std::vector<char*> argv;
    // The pointers lead into `args`, so that vector is complete before they are taken and lives
    // until the spawn is done.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawn returns its error code directly and does not report through errno.
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0);
    return pid;
  };

  // How long one whole install takes here: the kills fall anywhere in that span and a little beyond.
  const auto began = std::chrono::steady_clock::now();
  int status = 0;
  // This run is left undisturbed. It gives the time span for the kills and proves that the install
  // works when nothing interrupts it.
  waitpid(start_probe(), &status, 0);
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a whole install works";
  ASSERT_TRUE(test::read_file(executable()) == big_new);

  // The fixed seed repeats the same random numbers in each run; where a kill lands still depends
  // on how fast the probe gets on.
  std::mt19937 random(20);
  // Delays reach a fifth beyond the measured span: 50000 microseconds give up to 60000, so some
  // kills can also come after the install is done.
  std::uniform_int_distribution<long> when(0, span.count() * 6 / 5);
  int old_left = 0, new_left = 0;
  for (int run = 0; run < 60; ++run) {
    // An earlier run may have installed the new version, so each run starts from the old one.
    test::write_file(executable(), old_text);
    const pid_t pid = start_probe();
    std::this_thread::sleep_for(std::chrono::microseconds(when(random)));
    kill(pid, SIGKILL);
    // Reaps the probe whether it was killed or had already finished. Its id is then free, so the
    // next download can recognise its leftover file as stale.
    waitpid(pid, &status, 0);

    const std::string now = test::read_file(executable());
    // A mixed or shortened file equals neither text, and the message gives its size instead of its
    // contents.
    ASSERT_TRUE(now == old_text || now == big_new) << "run " << run << ": " << now.size() << " bytes";
    // Running the file also covers its permissions, which comparing bytes would miss.
    const std::string version = run_version(executable());
    ASSERT_TRUE(version == kOldVersion || version == "brimvale 0.2.0") << "run " << run << ": " << version;
    (now == old_text ? old_left : new_left)++;
  }
  // Recorded but not asserted, because the split between old and new depends on the machine's
  // timing.
  RecordProperty("old_left", old_left);
  RecordProperty("new_left", new_left);
}

}  // namespace
}  // namespace bv::updater
