#pragma once
// The signed in-place update: asks the release endpoint whether a newer version is published,
// downloads its package with progress events, checks the package's minisign signature against
// the public key built into the application, and puts it in place of the installed executable;
// and starts the installed executable again.
//
// The package is the new executable itself. It is written to a temporary file in the
// executable's own folder and renamed over the executable only once its signature holds, so a
// crash at any moment leaves either the old or the new executable whole; a temporary file left
// by a crash is removed by the next download.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/codec.hpp"

namespace bv::updater {

// The platform name filled in for {{target}}.
inline constexpr std::string_view kTarget = "linux";

// The processor architecture as the kernel names it ("x86_64", "aarch64"); filled in for {{arch}}.
std::string machine_arch();

struct Settings {
  // Release manifest addresses with the placeholders {{target}}, {{arch}} and
  // {{current_version}}, asked in order until one answers.
  std::vector<std::string> endpoints;
  std::string current_version;  // the running version, e.g. "0.1.1"
  std::string arch;             // machine_arch() in the application
};

// What an endpoint answers with status 200.
struct Manifest {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;        // the package: absolute https (http only on the loopback interface)
  std::string signature;  // the package's minisign signature file, base64-encoded

  static constexpr std::string_view record_name = "Manifest";
  static constexpr auto fields() {
    return std::tuple{req("version", &Manifest::version), opt("notes", &Manifest::notes),
                      opt("pub_date", &Manifest::pub_date), req("url", &Manifest::url),
                      req("signature", &Manifest::signature)};
  }
};

// A newer version that can be downloaded and installed.
struct Update {
  std::string current_version;
  std::string version;
  std::optional<std::string> date;
  std::optional<std::string> notes;
  std::string download_url;
  std::string signature;
};

// ---- check ----

// The address that an endpoint names for this settings' target, architecture and version.
std::string manifest_address(std::string_view endpoint, const Settings& settings);

// Whether the update package may be fetched from `address`: absolute https, or http to a
// loopback host. The error says why not.
std::expected<void, std::string> check_download_address(std::string_view address);

// Judges one endpoint answer: 204 or a manifest whose version (a semantic version, perhaps with
// a leading "v") is not newer than `current_version` answer none; 200 with a newer one answers the update; anything else fails.
std::expected<std::optional<Update>, std::string> judge_manifest_answer(long status, std::string_view reason,
                                                                        std::string_view body,
                                                                        std::string_view current_version);

// Asks the endpoints in order; the first that answers decides. Blocks the calling thread for at
// most `timeout` per endpoint.
std::expected<std::optional<Update>, std::string> check(const Settings& settings, std::chrono::milliseconds timeout);

// ---- download and install ----

struct DownloadEvent {
  enum class Kind { Started, Progress, Finished };
  Kind kind = Kind::Started;
  std::optional<std::uint64_t> content_length;  // Started: the announced size, when there is one
  std::uint64_t chunk_length = 0;               // Progress: bytes received since the last event
};

inline constexpr std::string_view kNoSigningKey = "updates are refused: this build has no update signing key";

// Downloads the update's package next to `executable` (emitting Started, Progress for every piece
// received, and Finished once the whole package is in), verifies its signature against `pubkey`
// (the base64 of a minisign public-key file) and renames it over `executable`. On any failure
// nothing is installed and the temporary file is gone. Blocks the calling thread for at most
// `timeout` of downloading.
std::expected<void, std::string> download_and_install(const Update& update, std::string_view pubkey,
                                                      const std::filesystem::path& executable,
                                                      std::chrono::milliseconds timeout,
                                                      const std::function<void(const DownloadEvent&)>& on_event);

// ---- the page's calls ----

// How the page sees an update; `rid` names it in the download call that follows.
struct UpdateRecord {
  std::uint64_t rid = 0;
  std::string current_version;
  std::string version;
  std::optional<std::string> date;
  std::optional<std::string> notes;
  std::string download_url;
  std::string signature;

  static constexpr std::string_view record_name = "UpdateRecord";
  static constexpr auto fields() {
    return std::tuple{req("rid", &UpdateRecord::rid), req("currentVersion", &UpdateRecord::current_version),
                      req("version", &UpdateRecord::version), opt("date", &UpdateRecord::date),
                      opt("notes", &UpdateRecord::notes), req("downloadUrl", &UpdateRecord::download_url),
                      req("signature", &UpdateRecord::signature)};
  }
};

// The page's arguments: "plugin:updater|check" {timeout?} and "plugin:updater|download_and_install"
// {rid, timeout?, onEvent?}; time limits in milliseconds, `onEvent` the id of the page's channel
// for the progress events.
struct CheckArgs {
  std::optional<std::uint64_t> timeout;

  static constexpr std::string_view record_name = "CheckArgs";
  static constexpr auto fields() { return std::tuple{opt("timeout", &CheckArgs::timeout)}; }
};

struct DownloadArgs {
  std::uint64_t rid = 0;
  std::optional<std::uint64_t> timeout;
  std::optional<std::uint64_t> on_event;

  static constexpr std::string_view record_name = "DownloadArgs";
  static constexpr auto fields() {
    return std::tuple{req("rid", &DownloadArgs::rid), opt("timeout", &DownloadArgs::timeout),
                      opt("onEvent", &DownloadArgs::on_event)};
  }
};

inline constexpr std::chrono::milliseconds kDefaultCheckTimeout{120000};
inline constexpr std::chrono::milliseconds kDefaultDownloadTimeout{600000};

// The updater as the page drives it: every update that a check answers is kept under a new
// resource id for the download that follows. Safe to use from several threads at once.
class PageUpdater {
 public:
  PageUpdater(Settings settings, std::string pubkey, std::filesystem::path executable);

  // The page's answer: "null", or the update record as compact JSON.
  std::expected<std::string, std::string> check(std::chrono::milliseconds timeout);
  std::expected<void, std::string> download_and_install(std::uint64_t rid, std::chrono::milliseconds timeout,
                                                        const std::function<void(const DownloadEvent&)>& on_event);

 private:
  Settings settings_;
  std::string pubkey_;
  std::filesystem::path executable_;
  std::mutex mutex_;
  std::map<std::uint64_t, Update> updates_;
  std::uint64_t next_rid_ = 1;
};

// The event as the page's progress channel receives it:
// {"event":"Started","data":{"contentLength":1024}}, {"event":"Progress","data":{"chunkLength":512}},
// {"event":"Finished","data":{}}.
std::string event_json(const DownloadEvent& event);

// ---- restart ----

// The executable the running program was started from. Read once, at the first call (start-up
// makes it early), so that it still names the installed file after an update replaced it.
const std::filesystem::path& installed_executable();

// Replaces the process image with a fresh start of `executable`, with the arguments this process
// was started with. Comes back only when that fails, with the reason.
std::expected<void, std::string> restart(const std::filesystem::path& executable);

}  // namespace bv::updater

namespace bv {
// The codecs of the records above are compiled once, in updater.cpp.
extern template struct codec::RecordCodec<updater::Manifest>;
extern template struct codec::RecordCodec<updater::UpdateRecord>;
extern template struct codec::RecordCodec<updater::CheckArgs>;
extern template struct codec::RecordCodec<updater::DownloadArgs>;
}  // namespace bv
