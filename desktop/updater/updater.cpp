/*
 * Asks release endpoints for a newer version, fetches its package and swaps it in for the
 * installed executable. A check fills in an endpoint's address, fetches the manifest and judges
 * the answer to be nothing, an Update or an error text. An install keeps a strict order: read key
 * and signature, check the address, download into a temporary file, verify that file, rename it
 * into place. The first step that fails ends the install, and the temporary file's destructor
 * cleans up. PageUpdater joins the two through resource ids in a map behind a mutex, so a download
 * needs an earlier check.
 */
#include "desktop/updater/updater.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <fstream>
#include <iterator>

#include "core/format.hpp"
#include "core/http.hpp"
#include "core/semver.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "core/url.hpp"
#include "desktop/updater/minisign.hpp"
#include "desktop/updater/update_download.hpp"

namespace bv::updater {
namespace fs = std::filesystem;

namespace {

// 1 MiB. A manifest's body is held in memory whole, unlike the package, which is streamed to disk.
constexpr size_t kManifestMaxBytes = 1 << 20;
// Shared by the manifest and package requests: five redirects still succeed, a sixth fails the
// request.
constexpr long kMaxRedirects = 5;

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// expanded again: "a" to "aa" turns "a" into "aa" and stops. `from` must not be empty, since an
// empty pattern matches at every position and the loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Empty text answers false, so an address with an empty part such as "127..0.1" does not count as
// numeric.
bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Keeps empty parts: "a..b" split at '.' gives "a", "" and "b", and empty text gives one empty
// part. The parts are views into the caller's text and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char at) {
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t end = text.find(at);
    parts.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return parts;
    text.remove_prefix(end + 1);
  }
}

// A release's version as manifests write it: a semantic version, perhaps after a "v".
std::optional<SemanticVersion> release_version(std::string_view text) {
  // Trimming comes first, because a leading blank would hide the "v": " v0.2.0\n" becomes "0.2.0".
  // One "v" at most is dropped.
  text = trim(text);
  if (text.starts_with('v') || text.starts_with('V')) text.remove_prefix(1);
  auto version = parse_semantic_version(text);
  if (!version) return std::nullopt;
  return std::move(*version);
}

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  // 127.0.0.0/8, as the URL parser writes IPv4 addresses.
  const auto parts = split(host, '.');
  // The digit test keeps out host names that merely look similar: "127.0.0.example" has four parts
  // and starts with "127", but its last part is not a number.
  return parts.size() == 4 && parts[0] == "127" &&
         std::all_of(parts.begin(), parts.end(), [](std::string_view p) { return all_digits(p); });
}

// Answers nothing for a header that is missing, overflows 64 bits or holds anything besides
// digits, such as "12, 12". That is no error: the length is only passed on in the Started event.
std::optional<std::uint64_t> content_length_of(const http::Headers& headers) {
  const auto value = http::header_value(headers, "Content-Length");
  if (!value) return std::nullopt;
  std::uint64_t length = 0;
  const std::string_view text = trim(*value);
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return length;
}

// ---- files ----

std::string temp_prefix(const fs::path& executable) { return fmt(".{}.update-", executable.filename().string()); }

// Removes the temporary files that downloads of processes no longer running left behind.
void remove_stale_downloads(const fs::path& executable) {
  const std::string prefix = temp_prefix(executable);
  std::error_code ec;
  // If the folder cannot be opened, the iterator begins at its end and the clean-up is skipped
  // without failing the update.
  for (const auto& entry : fs::directory_iterator(executable.parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix)) continue;
    const std::string_view rest = std::string_view(name).substr(prefix.size());
    pid_t pid = 0;
    // Parsing stops at the dash after the process id: ".brimvale.update-4711-99" leaves "4711-99"
    // and yields 4711. Zero and negative ids are skipped because kill() would take them for
    // process groups.
    const auto [end, parse_ec] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    if (parse_ec != std::errc() || end == rest.data() || pid <= 0) continue;
    // Signal 0 delivers nothing and only asks whether the process exists. Any error but ESRCH,
    // such as EPERM for another user's process, keeps the file; so does this process's own id,
    // which protects a download running in another thread.
    if (::kill(pid, 0) != 0 && errno == ESRCH) fs::remove(entry.path(), ec);
  }
}

// A temporary file next to the executable, removed again unless it was renamed into place.
class TempFile {
 public:
  static std::expected<TempFile, std::string> create(const fs::path& executable) {
    TempFile temp;
    // The process id lets remove_stale_downloads tell whether the owner still runs, and the time
    // tells apart several downloads of one process. Sharing the executable's folder matters
    // because rename() cannot cross file systems.
    temp.path_ = executable.parent_path() / fmt("{}{}-{}", temp_prefix(executable), ::getpid(), unix_nanos());
    // O_EXCL refuses a name that already exists, even a symbolic link, instead of writing through
    // it. O_CLOEXEC keeps the descriptor out of an image started by execv. The file stays private
    // to its owner until install_as sets the final mode.
    temp.fd_ = ::open(temp.path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (temp.fd_ < 0) {
      return std::unexpected(fmt("cannot write to the install folder {}: {}", executable.parent_path().string(),
                                 os_error_text(errno)));
    }
    return temp;
  }
  // The source gives up both descriptor and path; otherwise its destructor would close and delete
  // the file that the new object now owns.
  TempFile(TempFile&& other) noexcept : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {
    other.path_.clear();
  }
  TempFile& operator=(TempFile&&) = delete;
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    // An empty path means that the object was moved from or its file was renamed into place, so
    // there is nothing to delete.
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  const fs::path& path() const { return path_; }

  // Answers 0, or the errno of the failed write.
  int write(std::string_view bytes) {
    // write() may take just a part of the bytes, so the loop goes on with the rest, and a call
    // interrupted by a signal is repeated.
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
  }

  // Gives the file the executable's permissions, makes it durable and renames it over the
  // executable; then makes the rename durable too.
  std::expected<void, std::string> install_as(const fs::path& executable) {
    struct stat st{};
    // Owner read and execute are added to the old mode, so 0644 becomes 0744 and the result can be
    // started. Without an old file the mode is 0755.
    const mode_t mode = ::stat(executable.c_str(), &st) == 0 ? (st.st_mode & 07777) | S_IRUSR | S_IXUSR : 0755;
    // The contents must reach the disk before the rename; in the other order a power cut could
    // leave the executable's name on incomplete data.
    if (::fchmod(fd_, mode) != 0 || ::fsync(fd_) != 0) return std::unexpected(os_error_text(errno));
    // fd_ is reset before the result is known, so the destructor does not close the descriptor
    // again. A failed close stops the install because it can report a late write error.
    const int closed = ::close(std::exchange(fd_, -1));
    if (closed != 0) return std::unexpected(os_error_text(errno));
    if (::rename(path_.c_str(), executable.c_str()) != 0) return std::unexpected(os_error_text(errno));
    // The temporary name is gone after the rename; clearing it tells the destructor that nothing
    // is left to remove.
    path_.clear();
    // Failing to sync the folder is not reported, as the new executable is already in place by
    // now.
    if (const int dir = ::open(executable.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
      (void)::fsync(dir);
      ::close(dir);
    }
    return {};
  }

 private:
  TempFile() = default;
  fs::path path_;
  int fd_ = -1;
};

// Streams the package into `temp`, reporting its progress.
std::expected<void, std::string> download_into(TempFile& temp, const Update& update, std::chrono::milliseconds timeout,
                                               const std::function<void(const DownloadEvent&)>& on_event) {
  // `start` runs for each piece and once more after the transfer; this flag lets just the first
  // call send Started.
  bool started = false;
  // Carries the errno out of the body callback, which can only answer whether to go on.
  int write_error = 0;
  const auto start = [&](std::optional<std::uint64_t> length) {
    if (started) return;
    started = true;
    on_event(DownloadEvent{DownloadEvent::Kind::Started, length, 0});
  };
  http::Request request;
  request.method = "GET";
  request.url = update.download_url;
  request.timeout = timeout;
  request.max_redirects = kMaxRedirects;
  request.max_body_bytes = kUpdateDownloadMaxBytes;
  // Each redirect's address is held to the rule of the first before anything is asked of it.
  request.allow_address = check_download_address;
  request.on_body = [&](const http::Response& head, std::string_view piece) {
    start(content_length_of(head.headers));
    // The piece is written before its Progress event goes out, so bytes that failed to reach the
    // file are not reported.
    if ((write_error = temp.write(piece)) != 0) return false;
    on_event(DownloadEvent{DownloadEvent::Kind::Progress, std::nullopt, piece.size()});
    return true;
  };
  auto response = http::perform(request);
  // Tested before the response, so that a full disk is reported as a write failure whatever
  // perform() makes of the stopped transfer.
  if (write_error != 0) return std::unexpected(fmt("failed to write the update: {}", os_error_text(write_error)));
  if (!response && response.error().kind == http::ErrorKind::TooLarge) {
    return std::unexpected(
        fmt("failed to download update: response body exceeds {}", byte_size_text(kUpdateDownloadMaxBytes)));
  }
  if (!response) return std::unexpected(fmt("failed to download update: {}", response.error().message));
  if (response->status < 200 || response->status > 299) {
    return std::unexpected(
        fmt("failed to download update: HTTP {}", http::status_text(response->status, response->reason)));
  }
  // An empty body never reaches the callback, so Started is sent here in that case. After a body
  // this call does nothing.
  start(content_length_of(response->headers));
  on_event(DownloadEvent{DownloadEvent::Kind::Finished, std::nullopt, 0});
  return {};
}

}  // namespace

std::string machine_arch() {
  struct utsname name{};
  // A failed uname() still leaves a text to fill in for {{arch}}.
  if (::uname(&name) != 0) return "unknown";
  return name.machine;
}

// ---- check ----

std::string manifest_address(std::string_view endpoint, const Settings& settings) {
  std::string address(endpoint);
  // An endpoint may repeat a placeholder or have none. The passes run one after another over the
  // whole address, so the order of these lines counts if an inserted value itself holds a later
  // placeholder.
  replace_all(address, "{{target}}", kTarget);
  replace_all(address, "{{arch}}", settings.arch);
  replace_all(address, "{{current_version}}", settings.current_version);
  return address;
}

// One rule for three moments: when a manifest is judged, before a download begins, and for each
// redirect through `allow_address`.
std::expected<void, std::string> check_download_address(std::string_view address) {
  const auto refused = [&] {
    return std::unexpected(fmt("the update download address must be an absolute https address: \"{}\"", echoed(address)));
  };
  auto parsed = url::parse(address);
  if (!parsed || !parsed->host || parsed->host->empty()) return refused();
  if (parsed->scheme == "https") return {};
  if (parsed->scheme == "http" && is_loopback_host(*parsed->host)) return {};
  return refused();
}

std::expected<std::optional<Update>, std::string> judge_manifest_answer(long status, std::string_view reason,
                                                                        std::string_view body,
                                                                        std::string_view current_version) {
  if (status == 204) return std::nullopt;
  if (status != 200) return std::unexpected(fmt("failed to check for updates: HTTP {}", http::status_text(status, reason)));
  auto manifest = read_text_as_value<Manifest>(body);
  if (!manifest) return std::unexpected(fmt("the update manifest is not valid: {}", manifest.error()));
  const auto offered = release_version(manifest->version);
  if (!offered) {
    return std::unexpected(
        fmt("the update manifest is not valid: version \"{}\" is not a semantic version", manifest->version));
  }
  const auto running = release_version(current_version);
  if (!running) return std::unexpected(fmt("the running version \"{}\" is not a semantic version", current_version));
  // Equal versions answer none as well, and build metadata does not count: "0.1.1+linux.7" is not
  // newer than "0.1.1". Address and signature are looked at only after this, so a manifest with
  // nothing newer to offer is not faulted for them.
  if (compare_semantic_versions(*offered, *running) <= 0) return std::nullopt;
  const std::string address(trim(manifest->url));
  if (auto allowed = check_download_address(address); !allowed) {
    return std::unexpected(fmt("the update manifest is not valid: {}", allowed.error()));
  }
  // Only emptiness is tested here; the signature is decoded when the install begins.
  if (trim(manifest->signature).empty()) return std::unexpected(std::string("the update manifest is not valid: the signature is empty"));
  return Update{std::string(current_version), std::string(trim(manifest->version)), manifest->pub_date,
                manifest->notes, address, manifest->signature};
}

// The time limit starts anew for each endpoint: two endpoints at 120 seconds can block for 240
// seconds.
std::expected<std::optional<Update>, std::string> check(const Settings& settings, std::chrono::milliseconds timeout) {
  if (settings.endpoints.empty()) return std::unexpected(std::string("no update endpoint is configured"));
  // Holds the latest endpoint's failure. The list is not empty and each `continue` sets the text
  // first, so it is filled in when the loop runs out.
  std::string failure;
  for (const std::string& endpoint : settings.endpoints) {
    http::Request request;
    request.method = "GET";
    request.url = manifest_address(endpoint, settings);
    request.headers = {{"Accept", "application/json"}};
    request.timeout = timeout;
    request.max_redirects = kMaxRedirects;
    request.max_body_bytes = kManifestMaxBytes;
    auto response = http::send(request);
    if (!response) {
      failure = fmt("failed to check for updates: {}", response.error());
      continue;
    }
    auto judged = judge_manifest_answer(response->status, response->reason, response->body, settings.current_version);
    // An endpoint that fails in transport or status leaves the question to the next one.
    if (!judged && response->status != 200) {
      failure = judged.error();
      continue;
    }
    return judged;
  }
  return std::unexpected(failure);
}

// ---- download and install ----

std::expected<void, std::string> download_and_install(const Update& update, std::string_view pubkey,
                                                      const fs::path& executable, std::chrono::milliseconds timeout,
                                                      const std::function<void(const DownloadEvent&)>& on_event) {
  // The key and the signature are read before anything is fetched.
  if (trim(pubkey).empty()) return std::unexpected(std::string(kNoSigningKey));
  const auto key = minisign::decode_public_key(pubkey);
  if (!key) return std::unexpected(fmt("updates are refused: the update signing key is not valid: {}", key.error()));
  const auto signature = minisign::decode_signature(update.signature);
  if (!signature) return std::unexpected(fmt("update signature did not verify: {}", signature.error()));
  // Comparing the ids up front names the wrong key before any download, instead of a bare mismatch
  // after it.
  if (signature->key_id != key->key_id) {
    return std::unexpected(fmt("update signature did not verify: it was made with another key (key id {}, expected {})",
                               minisign::key_id_text(signature->key_id), minisign::key_id_text(key->key_id)));
  }
  // Checked again because Update is a plain struct that a caller can fill without going through
  // judge_manifest_answer.
  BV_TRY(check_download_address(update.download_url));

  remove_stale_downloads(executable);
  // From here on each early return destroys `temp`, which closes and deletes the file.
  auto temp = BV_TRY(TempFile::create(executable));
  BV_TRY(download_into(temp, update, timeout, on_event));
  // Verification reads the finished file back by its path, after the Finished event went out.
  // Finished therefore means received, not installed.
  if (auto verified = minisign::verify_file(*key, *signature, temp.path()); !verified) {
    return std::unexpected(fmt("update signature did not verify: {}", verified.error()));
  }
  if (auto installed = temp.install_as(executable); !installed) {
    return std::unexpected(fmt("failed to install the update: {}", installed.error()));
  }
  return {};
}

// ---- the page's calls ----

PageUpdater::PageUpdater(Settings settings, std::string pubkey, fs::path executable)
    : settings_(std::move(settings)), pubkey_(std::move(pubkey)), executable_(std::move(executable)) {}

std::expected<std::string, std::string> PageUpdater::check(std::chrono::milliseconds timeout) {
  // The network is asked before the lock is taken, so a slow endpoint does not hold up other
  // threads.
  auto found = BV_TRY(updater::check(settings_, timeout));
  if (!found) return std::string("null");
  const Update& update = *found;
  std::uint64_t rid = 0;
  {
    std::lock_guard lock(mutex_);
    // Ids start at 1 and are not reused: two checks that find the same version yield two ids.
    rid = next_rid_++;
    updates_.emplace(rid, update);
  }
  return write_compact(UpdateRecord{rid, update.current_version, update.version, update.date, update.notes,
                                    update.download_url, update.signature});
}

std::expected<void, std::string> PageUpdater::download_and_install(
    std::uint64_t rid, std::chrono::milliseconds timeout, const std::function<void(const DownloadEvent&)>& on_event) {
  std::optional<Update> update;
  {
    std::lock_guard lock(mutex_);
    // The update is copied so that the lock covers just the lookup and not the whole download. The
    // entry stays in the map, so the same id can be tried again after a failure.
    if (auto it = updates_.find(rid); it != updates_.end()) update = it->second;
  }
  if (!update) return std::unexpected(fmt("no update with resource id {}: check for updates first", rid));
  return updater::download_and_install(*update, pubkey_, executable_, timeout, on_event);
}

std::string event_json(const DownloadEvent& event) {
  Json data = Json::object();
  std::string_view name = "Finished";
  switch (event.kind) {
    case DownloadEvent::Kind::Started:
      name = "Started";
      // Without an announced size the key is left out rather than set to null.
      if (event.content_length) data["contentLength"] = *event.content_length;
      break;
    case DownloadEvent::Kind::Progress:
      name = "Progress";
      data["chunkLength"] = event.chunk_length;
      break;
    case DownloadEvent::Kind::Finished:
      break;
  }
  Json out = Json::object();
  out["event"] = name;
  out["data"] = std::move(data);
  return dump_compact(out);
}

// ---- restart ----

const fs::path& installed_executable() {
  static const fs::path path = [] {
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", target.data(), target.size() - 1);
    // An empty path stands for failure and is remembered like a good one; restart() refuses it.
    if (n <= 0) return fs::path();
    target.resize(static_cast<size_t>(n));
    // Once the file was replaced the kernel names the running image "... (deleted)".
    constexpr std::string_view kDeleted = " (deleted)";
    // "/opt/brimvale (deleted)" becomes "/opt/brimvale", where the new executable now lies.
    if (target.ends_with(kDeleted)) target.resize(target.size() - kDeleted.size());
    return fs::path(target);
  }();
  return path;
}

std::expected<void, std::string> restart(const fs::path& executable) {
  if (executable.empty()) return std::unexpected(std::string("the installed executable is not known"));
  // The arguments the program was started with.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  // Each argument ends with a zero byte, so "a\0\0b\0" gives "a", "" and "b"; empty arguments
  // survive. If the last zero is absent, the rest of the text is taken as the final argument.
  for (size_t at = 0; at < cmdline.size();) {
    const size_t end = cmdline.find('\0', at);
    args.emplace_back(cmdline.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  // When the command line could not be read, the program still gets its customary first argument,
  // its own path.
  if (args.empty()) args.push_back(executable.string());
  std::vector<char*> argv;
  // The pointers lead into the strings of `args`, which must neither grow nor change until execv
  // has run.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  ::execv(executable.c_str(), argv.data());
  return std::unexpected(os_error_text(errno));
}

}  // namespace bv::updater

namespace bv {
// The header declares these codecs `extern template`, so other sources rely on the instantiations
// here to link.
template struct codec::RecordCodec<updater::Manifest>;
template struct codec::RecordCodec<updater::UpdateRecord>;
template struct codec::RecordCodec<updater::CheckArgs>;
template struct codec::RecordCodec<updater::DownloadArgs>;
}  // namespace bv
