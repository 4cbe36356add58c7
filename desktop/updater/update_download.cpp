/*
 * Downloads an update image into memory, checks it and stores it under a fixed naming scheme, and
 * later finds such a file again so that it can be opened. libcurl drives the transfer through
 * on_header and on_body, which record their findings in a shared Transfer; update_transfer_fault
 * then turns those facts into one error message. Nothing is written to disk until status, size and
 * digest have been checked. Opening accepts only a path whose name and folder match what the
 * download produces.
 */
#include "desktop/updater/update_download.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>

#include "core/format.hpp"
#include "core/http.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "desktop/shell/system_open.hpp"

namespace bv {
namespace fs = std::filesystem;

namespace {

// Used both to build the name and to recognise it later, so a change here also stops files stored
// under the old name from being accepted.
constexpr std::string_view kFilePrefix = "Brimvale_";
constexpr std::string_view kFileSuffix = "_aarch64.dmg";
constexpr std::string_view kNotFound = "downloaded update file was not found";

// A path separator is not among these characters, so a version text cannot add a folder to the
// file name.
bool is_file_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

std::string home_directory() {
  const char* home = std::getenv("HOME");
  return home ? std::string(home) : std::string();
}

fs::path temp_folder() {
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : tmp;
}

// ---- HTTP ---------------------------------------------------------------------------------

struct Transfer {
  // Belongs to the latest response only; on_header empties it whenever a new status line arrives.
  std::string body;
  long status = 0;           // status of the latest response head
  std::string reason;        // its reason phrase as the server wrote it
  std::optional<std::uint64_t> declared_size;  // its Content-Length
  std::uint64_t max_bytes = 0;                 // the cap of the body when none is declared
  // Set at the blank line that ends a response head, but not for an interim 1xx response.
  bool head_complete = false;
  bool out_of_memory = false;
  bool too_large = false;    // the body passed its cap
  bool stop_body = false;    // an error status: its body is not wanted
};

std::optional<std::uint64_t> content_length(std::string_view line) {
  constexpr std::string_view kName = "content-length:";
  if (line.size() < kName.size() || !string_eq_ignore_ascii_case(line.substr(0, kName.size()), kName)) {
    return std::nullopt;
  }
  const std::string_view digits = trim(line.substr(kName.size()));
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The whole value must be digits: "1024" gives 1024, while "12abc" counts as no declared size.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// libcurl calls this once per header line. Returning the full length tells it to go on.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new response (after a redirect or an interim 1xx): start over.
    t->head_complete = false;
    t->declared_size.reset();
    t->body.clear();
    // In "HTTP/1.1 404 Not Found" the first space is at 8, so the status is read from 9 to 11 and
    // the reason from 13. A status line without a reason leaves it empty.
    const size_t sp = line.find(' ');
    t->reason.clear();
    if (sp != std::string_view::npos) {
      t->status = std::strtol(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10);
      if (line.size() > sp + 5) t->reason = std::string(trim(line.substr(sp + 5)));
    }
  } else if (line == "\r\n" || line == "\n") {
    t->head_complete = t->status >= 200;
  } else if (auto declared = content_length(line)) {
    t->declared_size = declared;
  }
  return size * count;
}

// Returning 0 for a non-empty piece makes libcurl abort with a general write error, so each
// refusal first sets the flag that tells the reason.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (t->status < 200 || t->status > 299) {
    t->stop_body = true;
    return 0;  // the body of an error status is not read
  }
  // curl itself stops at the declared size; the cap holds for a body of undeclared length.
  const std::uint64_t cap = std::min(t->declared_size.value_or(t->max_bytes), t->max_bytes);
  // Checked before appending, so the body never grows past the cap. With a cap of 10 and 8 bytes
  // held, 2 more are accepted and 3 are refused.
  if (t->body.size() + size * count > cap) {
    t->too_large = true;
    return 0;
  }
  // The caller is libcurl's C code, which an exception must not pass through; it becomes a flag
  // instead.
  try {
    t->body.append(data, size * count);
  } catch (const std::bad_alloc&) {
    t->out_of_memory = true;
    return 0;
  }
  return size * count;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct UrlDeleter {
  void operator()(CURLU* h) const { curl_url_cleanup(h); }
};

// Writes `bytes` to `target` through a temporary file in the same folder, renamed into place, so
// that a failed write never leaves a partial image under the final name.
std::expected<void, std::string> write_whole_file(const fs::path& target, std::string_view bytes) {
  const fs::path temp = target.parent_path() / fmt(".{}.part-{}-{}", target.filename().string(), getpid(), unix_nanos());
  // O_EXCL turns an already existing temporary name into an error instead of writing into that
  // file.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  size_t done = 0;
  // write may take fewer bytes than offered, so the loop continues from `done`; an interrupted
  // call is repeated.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Kept before close and unlink, either of which may change errno.
      const int err = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      return std::unexpected(os_error_text(err));
    }
    done += static_cast<size_t>(n);
  }
  // A delayed write error may only show up at close, so the result is checked before the file gets
  // its final name.
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return std::unexpected(os_error_text(err));
  }
  // Replaces an existing target in one step, so downloading the same version again overwrites the
  // earlier image.
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return std::unexpected(os_error_text(err));
  }
  return {};
}

// An absolute http(s) address, parsed for libcurl.
std::expected<std::unique_ptr<CURLU, UrlDeleter>, std::string> download_address(std::string_view url) {
  const std::string address(trim(url));
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed) return std::unexpected(std::string("invalid update download URL: out of memory"));
  // c_str() would end at the NUL, and libcurl would then see only the first part of the address.
  if (address.find('\0') != std::string::npos) {
    return std::unexpected(std::string("invalid update download URL: the address contains a NUL character"));
  }
  // The flag lets libcurl parse schemes it does not support, so that these too get the http or
  // https message below instead of a general parse error.
  if (const CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, address.c_str(), CURLU_NON_SUPPORT_SCHEME);
      rc != CURLUE_OK) {
    return std::unexpected(fmt("invalid update download URL: {}", curl_url_strerror(rc)));
  }
  char* scheme = nullptr;
  curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0);
  const std::string s = scheme ? scheme : "";
  // The string was allocated by libcurl and must be released by it; `s` already holds a copy.
  curl_free(scheme);
  if (s != "http" && s != "https") return std::unexpected(std::string("update download URL must use http or https"));
  return parsed;
}

// libcurl keeps the pointers to the address, the transfer and the error buffer, so all three must
// outlive curl_easy_perform.
void configure_download(CURL* c, CURLU* address, Transfer& transfer, char* error_buffer) {
  curl_easy_setopt(c, CURLOPT_CURLU, address);
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  // Keeps libcurl from using signals for its timeouts, which would affect the whole process.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, kUpdateDownloadTimeoutSecs);
  // Lets libcurl refuse a declared size above the cap before reading the body; on_body covers the
  // rest.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(transfer.max_bytes));
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are followed, so the limit on schemes has to hold for their targets as well as for
  // the first address.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
}

}  // namespace

// The order of the checks decides the message, as several facts can hold at once. A 404 whose body
// was stopped also counts as a failed transfer, but its head is complete, so it is reported as
// HTTP 404. Likewise a 500 with an oversized body is reported by its status, not its size.
std::optional<std::string> update_transfer_fault(const UpdateTransferFacts& facts, std::uint64_t max_bytes) {
  // The body passed its cap, or the declared size does: an error status still reports itself.
  const bool success_status = facts.status >= 200 && facts.status <= 299;
  if (facts.over_cap && success_status) {
    return fmt("failed to download update: response body exceeds {}", byte_size_text(max_bytes));
  }
  // Without a complete head there is no response to report, so the client's error is used. A
  // failure after the head is worded as a read error further down.
  if (facts.transfer_failed && !facts.head_complete && !facts.body_stopped && !facts.over_cap) {
    return fmt("failed to download update: {}", facts.client_error);
  }
  if (!success_status) return fmt("failed to download update: HTTP {}", http::status_text(facts.status, facts.reason));
  // Must come before the general case: running out of memory also aborts the transfer, and
  // libcurl's text would only speak of a failed write.
  if (facts.out_of_memory) return std::string("failed to read update download: out of memory");
  if (facts.transfer_failed) return fmt("failed to read update download: {}", facts.client_error);
  return std::nullopt;
}

std::string desktop_update_file_name(std::string_view version) {
  std::string cleaned;
  for (const char c : trim(version)) {
    if (is_file_name_char(c)) cleaned.push_back(c);
  }
  if (cleaned.empty()) cleaned = "latest";
  return fmt("{}{}{}", kFilePrefix, cleaned, kFileSuffix);
}

// With HOME unset or empty the temporary folder is used, which is why downloaded_update_file looks
// in both places.
fs::path update_download_folder() {
  const std::string home = home_directory();
  if (home.empty()) return temp_folder();
  return fs::path(home) / "Downloads";
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  // Two digits per byte, high half first: the 32-byte digest gives 64 lower-case characters, the
  // form in which the expected value is compared.
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xF]);
  }
  return out;
}

std::expected<DesktopUpdateDownloadResult, std::string> desktop_update_download(std::string_view url,
                                                                                std::string_view expected_sha256,
                                                                                std::string_view version) {
  return desktop_update_download_into(url, expected_sha256, version, update_download_folder());
}

std::expected<DesktopUpdateDownloadResult, std::string> desktop_update_download_into(
    std::string_view url, std::string_view expected_sha256, std::string_view version, const fs::path& folder,
    std::uint64_t max_bytes) {
  // 1-2. An absolute http(s) address.
  auto address = BV_TRY(download_address(url));

  // 3. One client for this download.
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return std::unexpected(std::string("failed to create update downloader: out of memory"));
  Transfer transfer;
  transfer.max_bytes = max_bytes;
  // Starts out empty, so a first character of zero after the transfer means that libcurl left no
  // detail and its general text for the code is used.
  char error_buffer[CURL_ERROR_SIZE] = {0};
  configure_download(curl.get(), address.get(), transfer, error_buffer);

  // 4-6. Send, check the status, read the body.
  const CURLcode rc = curl_easy_perform(curl.get());
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  if (status == 0) status = transfer.status;
  // over_cap joins two sources: on_body counting past the cap, and libcurl refusing a size that
  // was declared too large.
  const UpdateTransferFacts facts{
      .transfer_failed = rc != CURLE_OK,
      .client_error = error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(rc)),
      .status = status,
      .reason = transfer.reason,
      .head_complete = transfer.head_complete,
      .body_stopped = transfer.stop_body,
      .over_cap = transfer.too_large || rc == CURLE_FILESIZE_EXCEEDED,
      .out_of_memory = transfer.out_of_memory};
  if (auto fault = update_transfer_fault(facts, max_bytes)) return std::unexpected(std::move(*fault));

  // 7-9. A non-empty body with the expected digest.
  if (transfer.body.empty()) return std::unexpected(std::string("update download was empty"));
  const std::string digest = sha256_hex(transfer.body);
  std::string expected(trim(expected_sha256));
  // The computed digest is lower-case, so an expected value in capitals must be lowered first. An
  // empty expected value skips the comparison; the computed digest is returned to the caller
  // either way.
  for (char& ch : expected) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  if (!expected.empty() && expected != digest) {
    return std::unexpected(fmt("downloaded update checksum mismatch: expected {}, got {}", expected, digest));
  }

  // 10-11. Store it.
  std::error_code ec;
  // A folder that already exists is not an error here.
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(fmt("failed to create Downloads directory: {}", os_error_text(ec.value())));
  const fs::path target = folder / desktop_update_file_name(version);
  if (auto written = write_whole_file(target, transfer.body); !written) {
    return std::unexpected(fmt("failed to write update DMG: {}", written.error()));
  }

  // 12.
  return DesktopUpdateDownloadResult{json::lossy_utf8(target.string()), digest,
                                     static_cast<std::uint64_t>(transfer.body.size())};
}

// Each failed check gives the same not-found message. On success the answer is the resolved folder
// plus the file name, not the path as it was passed in.
std::expected<fs::path, std::string> downloaded_update_file(std::string_view path) {
  const auto not_found = [] { return std::unexpected(std::string(kNotFound)); };
  if (path.empty() || path.find('\0') != std::string_view::npos) return not_found();
  const fs::path file{std::string(path)};
  struct stat st{};
  // lstat looks at the entry itself, so a symbolic link is refused even if it points to a regular
  // file.
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return not_found();

  // Named the way the download names its files.
  const std::string name = file.filename().string();
  // Prefix and suffix take 9 and 12 characters, so at least 22 are needed. "Brimvale_aarch64.dmg"
  // passes both name tests because they share the underscore, but it has only 20; without the
  // length check the subtraction below would wrap around.
  if (!name.starts_with(kFilePrefix) || !name.ends_with(kFileSuffix) ||
      name.size() <= kFilePrefix.size() + kFileSuffix.size()) {
    return not_found();
  }
  const std::string_view middle =
      std::string_view(name).substr(kFilePrefix.size(), name.size() - kFilePrefix.size() - kFileSuffix.size());
  for (const char ch : middle) {
    if (!is_file_name_char(ch)) return not_found();
  }

  // Directly inside one of the two folders the download writes to.
  std::error_code ec;
  // Resolves links and ".." so that different spellings of one folder compare equal; a bare file
  // name is looked up in the current folder.
  const fs::path parent = fs::canonical(file.has_parent_path() ? file.parent_path() : fs::path("."), ec);
  if (ec) return not_found();
  for (const fs::path& folder : {update_download_folder(), temp_folder()}) {
    std::error_code folder_ec;
    const fs::path canonical_folder = fs::canonical(folder, folder_ec);
    // A folder that cannot be resolved, such as a missing Downloads, is skipped and the other one
    // can still match.
    if (!folder_ec && canonical_folder == parent) return parent / name;
  }
  return not_found();
}

std::expected<void, std::string> desktop_update_open_download(std::string_view path) {
  auto file = BV_TRY(downloaded_update_file(path));
  // Reached only with a path that passed the lookup above; it is absolute, because its folder was
  // made canonical.
  auto opened = open_with_system_opener(file.string());
  if (!opened) return std::unexpected(fmt("failed to open downloaded update: {}", opened.error()));
  return {};
}

template struct codec::RecordCodec<DesktopUpdateDownloadResult>;

}  // namespace bv
