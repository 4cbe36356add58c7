#pragma once
// Downloading a new version of the application as a disk image, verifying it, and opening it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/codec.hpp"

namespace bv {

struct DesktopUpdateDownloadResult {
  std::string path;
  std::string sha256;
  std::uint64_t size_bytes = 0;

  static constexpr std::string_view record_name = "DesktopUpdateDownloadResult";
  static constexpr auto fields() {
    return std::tuple{req("path", &DesktopUpdateDownloadResult::path),
                      req("sha256", &DesktopUpdateDownloadResult::sha256),
                      req("sizeBytes", &DesktopUpdateDownloadResult::size_bytes)};
  }
};

// "Brimvale_{version}_aarch64.dmg" with the version trimmed and reduced to ASCII letters, digits,
// "-", "." and "_"; "latest" when nothing is left.
std::string desktop_update_file_name(std::string_view version);

// The user's Downloads folder ($HOME/Downloads), or the temporary folder when there is no home.
std::filesystem::path update_download_folder();

// Total time limit of one download, from connecting until the whole body is read.
inline constexpr long kUpdateDownloadTimeoutSecs = 300;
// The largest update accepted. A server that declares a size (Content-Length) gets exactly that
// many bytes read and no more; one that declares none is read up to this cap.
inline constexpr std::uint64_t kUpdateDownloadMaxBytes = 512ULL * 1024 * 1024;

// GETs `url`, checks the body against `expected_sha256` (skipped when blank), and stores it as
// the update file in update_download_folder(). Blocks the calling thread.
std::expected<DesktopUpdateDownloadResult, std::string> desktop_update_download(std::string_view url,
                                                                                std::string_view expected_sha256,
                                                                                std::string_view version);

// The same, storing into `folder`, with the size cap given. A body longer than the cap (or than
// the size the server declared) fails with "failed to download update: response body exceeds
// {size}".
std::expected<DesktopUpdateDownloadResult, std::string> desktop_update_download_into(
    std::string_view url, std::string_view expected_sha256, std::string_view version,
    const std::filesystem::path& folder, std::uint64_t max_bytes = kUpdateDownloadMaxBytes);

// Whether `path` names a file that desktop_update_download could have written: an existing
// regular file named like desktop_update_file_name() makes them, directly inside the Downloads
// folder or the temporary folder. Answers the file's path or "downloaded update file was not found".
std::expected<std::filesystem::path, std::string> downloaded_update_file(std::string_view path);

// Opens a downloaded update file with the system opener; "downloaded update file was not found"
// for any path that desktop_update_download could not have written.
std::expected<void, std::string> desktop_update_open_download(std::string_view path);

// What one download's transfer left: libcurl's answer and what the callbacks saw of the answer.
struct UpdateTransferFacts {
  bool transfer_failed = false;  // libcurl did not finish the transfer
  std::string client_error;      // libcurl's description of why not
  long status = 0;               // the status of the last answer (0: none came)
  std::string reason;            // its reason phrase as the server wrote it
  bool head_complete = false;    // the last answer's head was read whole
  bool body_stopped = false;     // its body was not read: an error status
  bool over_cap = false;         // the body, or the size it declared, passed the cap
  bool out_of_memory = false;    // the body could not be held
};

// How a download ends, judged from its transfer: the message it fails with, or nullopt when a
// success status came with its whole body. An error status reports itself before an oversized
// body; a transfer that failed before any answer reports libcurl's description.
std::optional<std::string> update_transfer_fault(const UpdateTransferFacts& facts, std::uint64_t max_bytes);

// SHA-256 of `bytes` as 64 lowercase hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// The codecs of the records above are compiled once, in update_download.cpp.
extern template struct codec::RecordCodec<DesktopUpdateDownloadResult>;

}  // namespace bv
