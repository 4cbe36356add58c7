/*
 * Runs the update downloader and the system opener against a local HTTP server and a fake opener
 * script, then checks returned values, message texts and files on disk. The fixture points HOME,
 * TMPDIR and PATH at throwaway places, so a download lands in a test's own folder and an opened
 * path ends up in a log file instead of on the desktop. Results flow from the server through the
 * download into that folder, and from there through the opener into the log. The last tests need
 * no fixture: they start a real shell child, judge hand-written transfer facts, and check SHA-256
 * against published digests.
 */
#include "desktop/updater/update_download.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "core/text.hpp"
#include "desktop/shell/system_open.hpp"
#include "tests/support/loopback_http_server.hpp"

namespace bv {
namespace {
namespace fs = std::filesystem;

// Answers 64 copies of a 28-byte line, 64 * 28 = 1792 bytes. The size matters: it is written out
// in the expected JSON, and it lies above the 1024-byte cap that the cap test uses.
std::string image_bytes() {
  std::string out;
  for (int i = 0; i < 64; ++i) out += "brimvale update image bytes\n";
  return out;
}

// A file that is missing or cannot be opened reads as an empty string, not as an error. The
// polling loops rely on this while they wait for a file that another process has yet to write.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Waits for the fake opener's log to hold one finished call and answers its arguments. The opener
// is a shell script that a loaded machine may take seconds to start: the bound is only for one that
// never runs.
std::vector<std::string> opener_calls(const fs::path& log) {
  // 2400 rounds of 25 ms give up after about a minute. The empty list answered then fails the
  // caller's comparison.
  for (int i = 0; i < 2400; ++i) {
    const std::string text = read_file(log);
    // The marker has to be in the text before the lines are taken, or a log read halfway through
    // the script's writing would pass for the whole call.
    if (text.find("--end--\n") != std::string::npos) {
      std::vector<std::string> lines;
      std::istringstream in(text);
      for (std::string line; std::getline(in, line);) {
        // Only the marker lines are dropped, so the arguments of two logged calls would come back
        // as one list. A test that opens twice has to remove the log in between.
        if (line != "--end--") lines.push_back(line);
      }
      return lines;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return {};
}

// One server serves the whole suite, while folders and environment are made anew for each test.
// The environment belongs to the whole process, so tests of this fixture cannot run side by side
// in threads, and what SetUp changes TearDown has to put back.
class UpdateDownload : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The path alone picks the answer, and the handler keeps no state between requests, so tests
    // may ask for the same path repeatedly and in any order.
    server = std::make_unique<test::LoopbackHttpServer>([](const test::LoopbackRequest& req) {
      test::LoopbackResponse res;
      if (req.path == "/update.dmg") {
        res.body = image_bytes();
      } else if (req.path == "/empty") {
        // A success status with no body: the download has to fail on emptiness, not on the status.
        res.status = 200;
      } else if (req.path == "/redirect") {
        res.status = 302;
        // The target is relative, so the client has to resolve it against the address it asked
        // before it can follow.
        res.headers = {{"Location", "/update.dmg"}};
      } else if (req.path == "/broken") {
        res.status = 500;
        res.body = "server trouble";
      } else if (req.path == "/odd") {
        res.status = 599;
        // 599 has no standard phrase, so "Odd Status" in the error message can only have come from
        // the server's status line.
        res.reason = "Odd Status";
        res.body = "odd";
      } else if (req.path == "/undeclared") {
        res.body = image_bytes();
        res.undeclared_length = true;
      } else if (req.path == "/short") {
        res.body = image_bytes().substr(0, 10);
        // Announces 1792 bytes but sends 10, so the client sees a good status followed by a body
        // that ends too early.
        res.announced_length = image_bytes().size();
      } else {
        res.status = 404;
        res.body = "no such file";
      }
      return res;
    });
    base = server->base_url();
  }

  static void TearDownTestSuite() { server.reset(); }

  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the templates must be writable arrays and not
    // pointers to string literals.
    char home_template[] = "/tmp/bv-update-home-XXXXXX";
    char temp_template[] = "/tmp/bv-update-tmp-XXXXXX";
    home = mkdtemp(home_template);
    temp = mkdtemp(temp_template);
    // The optional keeps "was not set" apart from "was set to an empty string"; TearDown needs the
    // difference to choose between setenv and unsetenv.
    saved_home = std::getenv("HOME") ? std::optional<std::string>(std::getenv("HOME")) : std::nullopt;
    saved_tmpdir = std::getenv("TMPDIR") ? std::optional<std::string>(std::getenv("TMPDIR")) : std::nullopt;
    saved_path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    // These must be set before a test calls the downloader, because the Downloads and temporary
    // folders are derived from them. Otherwise files would land in the real home of whoever runs
    // the tests.
    setenv("HOME", home.c_str(), 1);
    setenv("TMPDIR", temp.c_str(), 1);
    opener_log = temp / "opener.log";
    setenv("BRIMVALE_FAKE_OPENER_LOG", opener_log.c_str(), 1);
    // The fake folder goes first so that its opener is found before an installed one. The old PATH
    // stays behind it, so other programs can still be found.
    setenv("PATH", (std::string(BRIMVALE_SOURCE_DIR) + "/tests/fake-bin:" + saved_path).c_str(), 1);
  }

  void TearDown() override {
    // Runs after failed assertions too, so a test may unset HOME or replace PATH without restoring
    // them itself.
    saved_home ? setenv("HOME", saved_home->c_str(), 1) : unsetenv("HOME");
    saved_tmpdir ? setenv("TMPDIR", saved_tmpdir->c_str(), 1) : unsetenv("TMPDIR");
    setenv("PATH", saved_path.c_str(), 1);
    unsetenv("BRIMVALE_FAKE_OPENER_LOG");
    // With an error_code, remove_all reports a failure there instead of throwing out of the
    // cleanup.
    std::error_code ec;
    fs::remove_all(home, ec);
    fs::remove_all(temp, ec);
  }

  // Built from the member and not from HOME, so it names the same folder after a test has unset
  // the variable. SetUp does not create it; a download has to.
  fs::path downloads() const { return home / "Downloads"; }

  // Static because GoogleTest builds a new fixture object for each test, while the server has to
  // outlive them all until TearDownTestSuite.
  static inline std::unique_ptr<test::LoopbackHttpServer> server;
  static inline std::string base;
  fs::path home, temp, opener_log;
  std::optional<std::string> saved_home, saved_tmpdir;
  std::string saved_path;
};

TEST_F(UpdateDownload, StoresTheVerifiedImageInDownloads) {
  const std::string digest = sha256_hex(image_bytes());
  auto result = desktop_update_download(base + "/update.dmg", digest, "1.2.3");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->path, (downloads() / "Brimvale_1.2.3_aarch64.dmg").string());
  EXPECT_EQ(result->sha256, digest);
  EXPECT_EQ(result->size_bytes, image_bytes().size());
  EXPECT_EQ(read_file(result->path), image_bytes());
  // The path is pasted in unescaped, which works because the temporary folder's path and the file
  // name hold no quote, backslash or control character.
  EXPECT_EQ(write_compact(*result),
            "{\"path\":\"" + result->path + "\",\"sha256\":\"" + digest + "\",\"sizeBytes\":1792}");
  // Nothing but the image is left in the folder (no partial file).
  EXPECT_EQ(std::distance(fs::directory_iterator(downloads()), fs::directory_iterator()), 1);
}

TEST_F(UpdateDownload, ChecksTheDigestAfterCleaningTheExpectedValue) {
  const std::string digest = sha256_hex(image_bytes());
  std::string upper = digest;
  // toupper is defined only for unsigned char values and EOF, hence the cast before the call.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string expected;
    bool ok;
  };
  // A blank value skips the check; case and outer whitespace do not matter. Nothing else is
  // forgiven: a "sha256:" prefix is not stripped, and substr(1) leaves 63 digits, which cannot
  // match.
  for (const Case& c : {Case{"", true}, Case{"  \t ", true}, Case{upper, true}, Case{"  " + digest + "\n", true},
                        Case{"sha256:" + digest, false}, Case{std::string(64, '0'), false},
                        Case{digest.substr(1), false}}) {
    // The accepted cases all write the same file name. Without this removal their file would still
    // be there when a refused case checks that none exists.
    fs::remove_all(downloads());
    auto result = desktop_update_download(base + "/update.dmg", c.expected, "2.0.0");
    EXPECT_EQ(result.has_value(), c.ok) << "expected " << c.expected;
    if (!c.ok && !result) {
      // The message quotes the expected value after trimming. The three refused values have no
      // outer whitespace, so here trimming leaves them unchanged.
      std::string cleaned(trim(c.expected));
      EXPECT_EQ(result.error(), "downloaded update checksum mismatch: expected " + cleaned + ", got " + digest);
      EXPECT_FALSE(fs::exists(downloads() / "Brimvale_2.0.0_aarch64.dmg")) << "a mismatch writes no file";
    }
  }
}

TEST_F(UpdateDownload, ReportsHttpAndBodyFailures) {
  struct Case {
    std::string path;
    std::string message;
  };
  // The folder is never checked in this loop; what matters is that an empty success and an error
  // status get different messages, and that an error status is named with its reason phrase.
  for (const Case& c : {Case{"/empty", "update download was empty"},
                        Case{"/missing", "failed to download update: HTTP 404 Not Found"},
                        Case{"/broken", "failed to download update: HTTP 500 Internal Server Error"},
                        Case{"/odd", "failed to download update: HTTP 599 Odd Status"}}) {
    auto result = desktop_update_download(base + c.path, "", "3.0.0");
    ASSERT_FALSE(result.has_value()) << c.path;
    EXPECT_EQ(result.error(), c.message);
  }
  // The status was good here, so the message says "read" and not "download". Only the prefix is
  // compared, since the rest is the client library's own wording.
  auto short_body = desktop_update_download(base + "/short", "", "3.0.0");
  ASSERT_FALSE(short_body.has_value());
  EXPECT_TRUE(short_body.error().starts_with("failed to read update download: ")) << short_body.error();
  EXPECT_FALSE(fs::exists(downloads() / "Brimvale_3.0.0_aarch64.dmg"));
}

TEST_F(UpdateDownload, ReadsNoMoreThanTheCap) {
  EXPECT_EQ(kUpdateDownloadMaxBytes, 512ULL * 1024 * 1024);
  const std::uint64_t size = image_bytes().size();  // 1792 bytes
  // The same body arrives once with its length declared and once without, so the cap has to hold
  // both against the announced size and against the bytes counted while reading.
  for (const char* path : {"/update.dmg", "/undeclared"}) {
    fs::remove_all(downloads());
    // 1792 bytes against a cap of 1024 must be refused, and the message names the cap, 1 KiB, not
    // the body's size.
    auto refused = desktop_update_download_into(base + path, "", "4.0.0", downloads(), 1024);
    ASSERT_FALSE(refused.has_value()) << path;
    EXPECT_EQ(refused.error(), "failed to download update: response body exceeds 1 KiB") << path;
    EXPECT_FALSE(fs::exists(downloads() / "Brimvale_4.0.0_aarch64.dmg")) << path;
    // The cap is inclusive: a body of exactly 1792 bytes passes a cap of 1792.
    auto fits = desktop_update_download_into(base + path, "", "4.0.0", downloads(), size);
    ASSERT_TRUE(fits.has_value()) << path << ": " << fits.error();
    EXPECT_EQ(fits->size_bytes, size) << path;
  }
}

TEST_F(UpdateDownload, AcceptsOnlyAbsoluteHttpAddresses) {
  // Searches from the end because the scheme's colon comes first in the address.
  const std::string port = base.substr(base.rfind(':') + 1);
  struct Case {
    std::string url;
    std::string message_prefix;  // empty: the download succeeds
  };
  for (const Case& c : {Case{"  " + base + "/update.dmg \n", ""},
                        Case{"HTTP://127.0.0.1:" + port + "/update.dmg", ""},
                        Case{base + "/redirect", ""},
                        Case{"ftp://127.0.0.1:" + port + "/update.dmg", "update download URL must use http or https"},
                        Case{"file:///etc/hostname", "update download URL must use http or https"},
                        Case{"127.0.0.1:" + port + "/update.dmg", "invalid update download URL: "},
                        Case{"/update.dmg", "invalid update download URL: "},
                        Case{"", "invalid update download URL: "},
                        Case{"http://127.0.0.1:1/update.dmg", "failed to download update: "}}) {
    auto result = desktop_update_download(c.url, "", "4.0.0");
    if (c.message_prefix.empty()) {
      EXPECT_TRUE(result.has_value()) << c.url << ": " << (result ? "" : result.error());
    } else {
      ASSERT_FALSE(result.has_value()) << c.url;
      EXPECT_TRUE(result.error().starts_with(c.message_prefix)) << c.url << ": " << result.error();
      // A prefix ending in a space is followed by detail that varies, so only its start is
      // compared. The others are whole messages and must match exactly. back() is valid because
      // empty prefixes took the other branch.
      if (c.message_prefix.back() != ' ') {
        EXPECT_EQ(result.error(), c.message_prefix);
      }
    }
  }
}

TEST_F(UpdateDownload, SanitisesTheVersionIntoTheFileName) {
  struct Case {
    const char* version;
    const char* name;
  };
  // Characters are dropped, not replaced: "../../etc/passwd" loses its slashes and keeps its dots,
  // giving "....etcpasswd". Both UTF-8 bytes of an accented letter go, so only the "t" of the
  // accented case remains. "latest" is chosen after the cleaning, which is why "/// " gets it too.
  for (const Case& c : {Case{"0.1.1", "Brimvale_0.1.1_aarch64.dmg"}, Case{" 1.2.3 ", "Brimvale_1.2.3_aarch64.dmg"},
                        Case{"../../etc/passwd", "Brimvale_....etcpasswd_aarch64.dmg"},
                        Case{"1 2/3\\4", "Brimvale_1234_aarch64.dmg"}, Case{"v2_rc-1", "Brimvale_v2_rc-1_aarch64.dmg"},
                        Case{"", "Brimvale_latest_aarch64.dmg"}, Case{"   ", "Brimvale_latest_aarch64.dmg"},
                        Case{"/// ", "Brimvale_latest_aarch64.dmg"}, Case{"\xc3\xa9t\xc3\xa9", "Brimvale_t_aarch64.dmg"},
                        Case{"\xc3\xa9", "Brimvale_latest_aarch64.dmg"}}) {
    EXPECT_EQ(desktop_update_file_name(c.version), c.name) << c.version;
  }
  // A hostile version cannot move the file out of the Downloads folder.
  auto result = desktop_update_download(base + "/update.dmg", "", "../../escape");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(fs::path(result->path).parent_path(), downloads());
}

TEST_F(UpdateDownload, UsesTheTemporaryFolderWithoutAHome) {
  unsetenv("HOME");
  // HOME was unset after SetUp had set it, so the folder has to be worked out from the environment
  // at the time of the call.
  EXPECT_EQ(update_download_folder(), temp);
  auto result = desktop_update_download(base + "/update.dmg", "", "5.0.0");
  ASSERT_TRUE(result.has_value()) << result.error();
  // The file lies directly in the temporary folder, with no Downloads folder made inside it.
  EXPECT_EQ(result->path, (temp / "Brimvale_5.0.0_aarch64.dmg").string());
}

TEST_F(UpdateDownload, ReportsAFolderThatCannotBeCreated) {
  // A regular file takes the folder's name, which makes creation fail even for root, where removed
  // permissions would not.
  std::ofstream(home / "Downloads") << "a file where the folder should be";
  auto result = desktop_update_download(base + "/update.dmg", "", "6.0.0");
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("failed to create Downloads directory: ")) << result.error();
}

TEST_F(UpdateDownload, ASecondDownloadReplacesTheFile) {
  const fs::path target = downloads() / "Brimvale_7.0.0_aarch64.dmg";
  fs::create_directories(downloads());
  // The unnamed stream is destroyed at the end of the statement, so "old" is on disk before the
  // download starts.
  std::ofstream(target) << "old";
  auto result = desktop_update_download(base + "/update.dmg", "", "7.0.0");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(read_file(target), image_bytes());
}

TEST_F(UpdateDownload, OpensOnlyFilesTheDownloadCouldHaveWritten) {
  auto downloaded = desktop_update_download(base + "/update.dmg", "", "8.0.0");
  ASSERT_TRUE(downloaded.has_value()) << downloaded.error();

  // Files the download did not write, or could not have written.
  fs::create_directories(home / "elsewhere");
  // The name is right and the folder wrong; notes.txt below is the reverse.
  std::ofstream(home / "elsewhere" / "Brimvale_8.0.0_aarch64.dmg") << "x";
  std::ofstream(downloads() / "notes.txt") << "x";
  // An empty version between the underscores never comes from desktop_update_file_name, which puts
  // "latest" there.
  std::ofstream(downloads() / "Brimvale__aarch64.dmg") << "x";
  fs::create_directories(downloads() / "Brimvale_dir_aarch64.dmg");
  // The link has an acceptable name and place and leads to a regular file, so it is refused only
  // if the link itself is examined and not its target.
  fs::create_symlink(home / "elsewhere" / "Brimvale_8.0.0_aarch64.dmg", downloads() / "Brimvale_link_aarch64.dmg");
  for (const std::string& path :
       {(home / "missing" / "Brimvale_8.0.0_aarch64.dmg").string(), (home / "elsewhere" / "Brimvale_8.0.0_aarch64.dmg").string(),
        (downloads() / "notes.txt").string(), (downloads() / "Brimvale__aarch64.dmg").string(),
        (downloads() / "Brimvale_dir_aarch64.dmg").string(), (downloads() / "Brimvale_link_aarch64.dmg").string(),
        downloaded->path + " ", " " + downloaded->path, std::string("-") + downloaded->path, std::string("/etc/passwd"),
        std::string("")}) {
    // The path is matched as given: a space before or after the real path is enough to refuse it,
    // unlike a URL or a version, which are trimmed first.
    auto opened = desktop_update_open_download(path);
    ASSERT_FALSE(opened.has_value()) << path;
    EXPECT_EQ(opened.error(), "downloaded update file was not found") << path;
  }
  EXPECT_FALSE(fs::exists(opener_log)) << "nothing was started";

  // The real one, also reached through a path with a "..", goes to the opener as one argument.
  const std::string roundabout = (downloads() / ".." / "Downloads" / "Brimvale_8.0.0_aarch64.dmg").string();
  auto opened = desktop_update_open_download(roundabout);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  // The log holds the direct path, not the roundabout one, so the opener receives the path that
  // the check resolved.
  EXPECT_EQ(opener_calls(opener_log), std::vector<std::string>{downloaded->path});
}

TEST_F(UpdateDownload, OpensAFileInTheTemporaryFolder) {
  // Without a home the download goes to the temporary folder, the second place from which opening
  // is allowed.
  unsetenv("HOME");
  auto downloaded = desktop_update_download(base + "/update.dmg", "", "9.0.0");
  ASSERT_TRUE(downloaded.has_value()) << downloaded.error();
  ASSERT_TRUE(desktop_update_open_download(downloaded->path).has_value());
  EXPECT_EQ(opener_calls(opener_log), std::vector<std::string>{downloaded->path});
}

TEST_F(UpdateDownload, ChecksExternalUrlsBeforeTheOpenerSeesThem) {
  struct Case {
    std::string url;
    std::string cleaned;  // empty: refused
  };
  for (const Case& c : {Case{"https://example.com/a?b=1#c", "https://example.com/a?b=1#c"},
                        Case{"  HTTP://Example.com/x ", "http://Example.com/x"},
                        Case{"http://127.0.0.1:8080/", "http://127.0.0.1:8080/"}, Case{"-https://example.com", ""},
                        Case{"--help", ""}, Case{" -x", ""}, Case{"javascript:alert(1)", ""},
                        Case{"file:///etc/passwd", ""}, Case{"mailto:someone@example.com", ""},
                        Case{"brimvale://app/index.html", ""}, Case{"https://", ""}, Case{"example.com/path", ""},
                        Case{"https://exa mple.com", ""}, Case{"https://example.com/\n", "https://example.com/"},
                        Case{"https://example.com/a\tb", ""}, Case{"", ""}}) {
    auto checked = checked_external_url(c.url);
    if (c.cleaned.empty()) {
      EXPECT_FALSE(checked.has_value()) << c.url << " -> " << (checked ? *checked : "");
    } else {
      ASSERT_TRUE(checked.has_value()) << c.url << ": " << checked.error();
      EXPECT_EQ(*checked, c.cleaned);
    }
  }
  auto refused = open_external_url("--version");
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("failed to open external URL: ")) << refused.error();

  ASSERT_TRUE(open_external_url("https://example.com/docs").has_value());
  EXPECT_EQ(opener_calls(opener_log), std::vector<std::string>{"https://example.com/docs"});
}

TEST_F(UpdateDownload, HandsFilesAndWebAddressesOnlyToTheOpener) {
  // A file must be given by absolute path and an address must be http or https, so a relative
  // name, something that looks like an option, and a file URL all fail.
  for (const char* refused : {"relative/file.dmg", "-rf", "ftp://example.com/x", "file:///etc/passwd", ""}) {
    EXPECT_FALSE(open_target_with_system(refused).has_value()) << refused;
  }
  EXPECT_FALSE(fs::exists(opener_log));
  // The space in the name must not split the path: the log has to show a single argument.
  ASSERT_TRUE(open_target_with_system("/tmp/some file.dmg").has_value());
  EXPECT_EQ(opener_calls(opener_log), std::vector<std::string>{"/tmp/some file.dmg"});
  // The old log already holds an end marker, so opener_calls would return at once with the first
  // call's argument instead of waiting for the second.
  fs::remove(opener_log);
  ASSERT_TRUE(open_target_with_system(" https://example.com/login?x=1 ").has_value());
  EXPECT_EQ(opener_calls(opener_log), std::vector<std::string>{"https://example.com/login?x=1"});
}

TEST_F(UpdateDownload, ReportsAnOpenerThatCannotStart) {
  // Replaces PATH entirely with a folder that holds no opener. The failure has to come back from
  // the call itself, although a started opener is not waited for.
  setenv("PATH", temp.c_str(), 1);
  auto opened = open_external_url("https://example.com/");
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), "failed to open external URL: No such file or directory (os error 2)");
}

// The opener's process: started without waiting for it, in a session of its own, with nothing of
// the application's standard streams, and reaped once it ends so that no zombie stays behind.
TEST(SystemOpener, StartsDetachedAndReapsTheChild) {
  char dir_template[] = "/tmp/brimvale-opener-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const fs::path dir = dir_template;
  // Two files synchronise test and child: the test creates "go" to release the child, and the
  // child creates "report" once it has looked at its own process.
  const fs::path go = dir / "go";
  const fs::path report = dir / "report";
  // The child waits until the test lets it go, so a spawn that waited for it would never return.
  const std::string script = "while [ ! -e '" + go.string() + "' ]; do sleep 0.02; done; " +
                             "if [ -t 0 ] || [ -t 1 ] || [ -t 2 ]; then t=tty; else t=none; fi; " +
                             "echo \"$$ $(cut -d' ' -f6 /proc/$$/stat) $t\" > '" + report.string() + ".tmp'; " +
                             "mv '" + report.string() + ".tmp' '" + report.string() + "'";
  // Returning at all is the first check, since "go" does not exist yet and the child is still
  // looping. It must be created only after this call.
  ASSERT_TRUE(spawn_detached_process({"/bin/sh", "-c", script}).has_value());
  std::ofstream(go) << "";

  // Bounded only for a child that never runs.
  std::string text;
  for (int i = 0; i < 6000 && text.empty(); ++i) {
    // The child writes to a ".tmp" name and renames it, so the report appears complete and the
    // first non-empty read can be parsed.
    text = read_file(report);
    if (text.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(text.empty()) << "the child never ran";
  std::istringstream in(text);
  // The second number is field 6 of /proc/PID/stat, the session id. Cutting at spaces finds it as
  // long as the process name, field 2, contains none.
  long pid = 0, sid = 0;
  std::string streams;
  in >> pid >> sid >> streams;
  ASSERT_GT(pid, 0) << text;
  // A session's id is the pid of the process that created it, so equality means that the child
  // leads a new session and did not stay in the test's.
  EXPECT_EQ(sid, pid) << "the opener leads a session of its own";
  EXPECT_EQ(streams, "none");

  // Once it has ended nothing is left of it: not even a zombie entry.
  const fs::path proc = fs::path("/proc") / std::to_string(pid);
  bool gone = false;
  // A zombie keeps its /proc entry until it is waited for, so the entry disappears only after the
  // child has both ended and been reaped. Reaping happens apart from the spawn call, hence the
  // polling.
  for (int i = 0; i < 6000 && !gone; ++i) {
    gone = !fs::exists(proc);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone) << "the ended opener was not reaped: " << read_file(proc / "stat");
  fs::remove_all(dir);
}

// Judges the facts without a network, which allows combinations that are hard to provoke from a
// server.
TEST(UpdateTransfer, EachOutcomeEndsTheDownloadWithItsOwnMessage) {
  using Facts = UpdateTransferFacts;
  struct Case {
    std::string name;
    Facts facts;
    std::optional<std::string> fault;
  };
  // Several facts may hold at once, and the rows fix which one wins. A 404 that is also over the
  // cap reports the 404; a 200 over the cap reports the cap and hides libcurl's text. With
  // neither, a failure after a success head says "read", and one before any answer says
  // "download". The 302 row shows that a transfer that finished can still be a fault. Fields left
  // out keep their defaults.
  const std::vector<Case> cases{
      {"whole body with a success status", {.status = 200, .reason = "OK", .head_complete = true}, std::nullopt},
      {"body over the cap", {.transfer_failed = true, .client_error = "Failure writing output", .status = 200,
                             .head_complete = true, .over_cap = true},
       "failed to download update: response body exceeds 1 KiB"},
      {"declared size over the cap, before any head was read",
       {.transfer_failed = true, .client_error = "Maximum file size exceeded", .status = 200, .over_cap = true},
       "failed to download update: response body exceeds 1 KiB"},
      {"error status with a large body", {.transfer_failed = true, .client_error = "x", .status = 404,
                                          .reason = "Not Found", .head_complete = true, .body_stopped = true,
                                          .over_cap = true},
       "failed to download update: HTTP 404 Not Found"},
      {"error status whose body was not read", {.transfer_failed = true, .client_error = "Failure writing output",
                                                .status = 599, .reason = "Odd Status", .head_complete = true,
                                                .body_stopped = true},
       "failed to download update: HTTP 599 Odd Status"},
      {"no answer at all", {.transfer_failed = true, .client_error = "Could not connect to server"},
       "failed to download update: Could not connect to server"},
      {"redirect that was not followed", {.status = 302, .reason = "Found", .head_complete = true},
       "failed to download update: HTTP 302 Found"},
      {"success status with a body cut short", {.transfer_failed = true, .client_error = "transfer closed",
                                               .status = 200, .head_complete = true},
       "failed to read update download: transfer closed"},
      {"success status with a body too big to hold", {.transfer_failed = true, .client_error = "x", .status = 200,
                                                      .head_complete = true, .out_of_memory = true},
       "failed to read update download: out of memory"},
  };
  // The cap of 1024 serves only to word the message as "1 KiB"; whether it was passed is already
  // recorded in over_cap.
  for (const Case& c : cases) {
    EXPECT_EQ(update_transfer_fault(c.facts, 1024), c.fault) << c.name;
  }
}

TEST(Sha256, MatchesKnownDigests) {
  // These digests are written out because the download tests compute their expected value with
  // sha256_hex itself and would not notice if it were wrong. Empty input is valid and has a digest
  // of its own.
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace bv
