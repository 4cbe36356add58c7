/*
 * Opens web addresses and absolute paths by starting the system opener as a separate process. A
 * web address is first parsed and rebuilt by libcurl, and the rebuilt text is what gets opened; an
 * absolute path skips that step. Both then pass a last check on the target before the spawn.
 * Errors come back as text, and success means only that the opener started, not that it showed
 * anything.
 */
#include "desktop/shell/system_open.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <memory>
#include <thread>

#include "core/format.hpp"
#include "core/text.hpp"
#include "core/try.hpp"

extern char** environ;

namespace bv {
namespace {

struct UrlHandleDeleter {
  void operator()(CURLU* h) const { curl_url_cleanup(h); }
};
struct CurlTextDeleter {
  void operator()(char* p) const { curl_free(p); }
};
using CurlText = std::unique_ptr<char, CurlTextDeleter>;

// libcurl allocates the text, so it must be released with curl_free. A missing part gives null,
// which callers have to test.
CurlText url_part(CURLU* handle, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(handle, part, &text, 0) != CURLUE_OK) return CurlText(nullptr);
  return CurlText(text);
}

}  // namespace

std::expected<std::string, std::string> checked_external_url(std::string_view url) {
  if (url.starts_with("-")) return std::unexpected("the address must not begin with \"-\"");
  const std::string text(trim(url));
  if (text.empty()) return std::unexpected("the address is empty");
  // Repeated after trimming: " -x" passes the first test and is caught here.
  if (text.starts_with("-")) return std::unexpected("the address must not begin with \"-\"");
  // Taking unsigned char keeps UTF-8 bytes from 0x80 up from turning negative and counting as
  // control characters. This also stops an embedded NUL, at which c_str() below would cut the
  // address short.
  if (std::any_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; })) {
    return std::unexpected("the address contains control characters");
  }
  std::unique_ptr<CURLU, UrlHandleDeleter> handle(curl_url());
  if (!handle) return std::unexpected("out of memory");
  const CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return std::unexpected(fmt("invalid address: {}", curl_url_strerror(rc)));
  CurlText scheme = url_part(handle.get(), CURLUPART_SCHEME);
  const std::string_view s = scheme ? std::string_view(scheme.get()) : std::string_view();
  if (s != "http" && s != "https") return std::unexpected("the address must use http or https");
  CurlText host = url_part(handle.get(), CURLUPART_HOST);
  if (!host || *host.get() == '\0') return std::unexpected("the address has no host");
  CurlText whole = url_part(handle.get(), CURLUPART_URL);
  if (!whole) return std::unexpected("invalid address");
  std::string cleaned(whole.get());
  if (cleaned.starts_with("-")) return std::unexpected("the address must not begin with \"-\"");
  return cleaned;
}

std::expected<void, std::string> spawn_detached_process(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) return std::unexpected(os_error_text(ENOENT));
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // The pointers borrow from argv, which outlives the spawn call; the cast only satisfies its
  // signature.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // The application ignores SIGPIPE; the opener starts with every signal at its default.
  sigset_t defaults;
  sigfillset(&defaults);
  sigset_t empty;
  sigemptyset(&empty);
  // Ignored signals and the blocked mask survive exec, so both are reset; neither setting takes
  // effect without its flag below. SETSID puts the child in its own session, away from the
  // terminal's signals.
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);

  pid_t pid = 0;
  // Returns the error number directly instead of setting errno, and looks args[0] up in PATH if it
  // has no slash.
  const int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(os_error_text(rc));

  // Nobody waits for the opener; a small thread collects its exit status so it leaves no zombie.
  try {
    // The pid is captured by value because the detached thread may outlive this call.
    std::thread([pid] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread could be started: the child stays a zombie until the process ends.
  }
  return {};
}

std::expected<void, std::string> open_with_system_opener(std::string_view target) {
  if (target.empty()) return std::unexpected(std::string("nothing to open"));
  // The opener could read a leading "-" as an option.
  if (target.starts_with("-")) return std::unexpected(std::string("refusing to open a target that begins with \"-\""));
  if (target.find('\0') != std::string_view::npos) return std::unexpected(std::string("the target contains a NUL character"));
  return spawn_detached_process({std::string(kSystemOpener), std::string(target)});
}

std::expected<void, std::string> open_external_url(std::string_view url) {
  auto checked = checked_external_url(url);
  if (!checked) return std::unexpected(fmt("failed to open external URL: {}", checked.error()));
  auto opened = open_with_system_opener(*checked);
  if (!opened) return std::unexpected(fmt("failed to open external URL: {}", opened.error()));
  return {};
}

std::expected<void, std::string> open_target_with_system(std::string_view target) {
  // "/tmp/a.txt" goes straight to the opener, while "docs/a.txt" is treated as an address and
  // rejected for lacking http or https.
  if (target.starts_with("/")) return open_with_system_opener(target);
  auto url = BV_TRY(checked_external_url(target));
  return open_with_system_opener(url);
}

}  // namespace bv
