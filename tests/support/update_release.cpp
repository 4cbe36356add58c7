/*
 * Produces signed update releases for tests and serves them over loopback HTTP. A test signs
 * package bytes with MinisignKey, wraps the signature text in manifest_json, and hands manifest
 * and package to ReleaseServer through publish. The server's handler, publish and requests share
 * the current release and the request log under one mutex.
 */
#include "tests/support/update_release.hpp"

#include <nlohmann/json.hpp>

#include "tests/support/git_sandbox.hpp"

namespace bv::test {
namespace fs = std::filesystem;

std::string base64_encode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Each group of three bytes becomes four characters, with missing bytes counted as zero and
  // shown as padding. For the single byte "M" (0x4D), n is 1 and chunk is 0x4D0000, giving indexes
  // 19 and 16 and then two pads: "TQ==".
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    std::uint32_t chunk = 0;
    for (size_t j = 0; j < 3; ++j) {
      chunk = (chunk << 8) | (j < n ? static_cast<unsigned char>(bytes[i + j]) : 0u);
    }
    for (size_t j = 0; j < 4; ++j) out.push_back(j <= n ? kAlphabet[(chunk >> (18 - 6 * j)) & 0x3F] : '=');
  }
  return out;
}

MinisignKey::MinisignKey() {
  const auto made = run_command({BRIMVALE_MINISIGN, "-G", "-W", "-p", (dir_.path() / "key.pub").string(), "-s",
                                 (dir_.path() / "key.sec").string()},
                                dir_.path());
  // A failure is kept in error_ rather than thrown, so check error() before using the key.
  if (made.exit_code != 0) error_ = "minisign -G failed: " + made.err;
}

std::string MinisignKey::public_key_base64() const { return base64_encode(public_key_text()); }

std::string MinisignKey::public_key_text() const { return read_file(dir_.path() / "key.pub"); }

std::string MinisignKey::sign(std::string_view bytes, bool legacy, std::string_view trusted_comment) const {
  // Every call reuses these two file names, so calls on one key must not overlap.
  const fs::path file = dir_.path() / "signed";
  const fs::path signature = dir_.path() / "signed.minisig";
  write_file(file, bytes);
  std::vector<std::string> argv = {BRIMVALE_MINISIGN, "-S", "-s", (dir_.path() / "key.sec").string(),
                                   "-m", file.string(), "-x", signature.string(),
                                   "-t", std::string(trusted_comment)};
  if (legacy) argv.push_back("-l");
  // Returning here also keeps a signature file left by an earlier call from being passed off as
  // this one's.
  if (run_command(argv, dir_.path()).exit_code != 0) return {};
  return read_file(signature);
}

std::string manifest_json(std::string_view version, std::string_view url, std::string_view signature_text) {
  // ordered_json keeps the fields in the order written here, where plain json would sort them by
  // name.
  return nlohmann::ordered_json{{"version", version},
                        {"notes", "Faster scans."},
                        {"pub_date", "2026-07-01T12:00:00Z"},
                        {"url", url},
                        {"signature", base64_encode(signature_text)}}
      .dump();
}

// The handler captures this and uses the other members; server_ is declared after them, so it is
// built last and destroyed first.
ReleaseServer::ReleaseServer()
    : server_([this](const LoopbackRequest& request) {
        // Held for the whole answer, so a concurrent publish cannot mix two releases in one
        // response.
        std::lock_guard lock(mutex_);
        requests_.push_back(request.path);
        LoopbackResponse response;
        if (request.path.starts_with("/api/desktop/update/")) {
          response.status = release_.manifest_status;
          response.headers = {{"Content-Type", "application/json"}};
          response.body = release_.manifest;
        } else if (request.path == "/releases/brimvale") {
          response.status = release_.package_status;
          response.headers = {{"Content-Type", "application/octet-stream"}};
          response.body = release_.package;
          response.announced_length = release_.announced_package_length;
        } else {
          response.status = 404;
        }
        return response;
      }) {}

void ReleaseServer::publish(Release release) {
  std::lock_guard lock(mutex_);
  release_ = std::move(release);
}

std::string ReleaseServer::endpoint() const {
  // The double braces are literal text here; nothing in this function fills them in.
  return server_.base_url() + "/api/desktop/update/{{target}}/{{arch}}/{{current_version}}";
}

std::string ReleaseServer::package_url() const { return server_.base_url() + "/releases/brimvale"; }

std::vector<std::string> ReleaseServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace bv::test
