#pragma once
// Signed releases for the updater's tests: minisign key pairs made by the real `minisign` tool,
// and a release server on 127.0.0.1 that answers the release manifest and serves the package.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/loopback_http_server.hpp"
#include "tests/support/temp_home.hpp"

namespace bv::test {

std::string base64_encode(std::string_view bytes);

// A key pair without a password, made with `minisign -G`.
class MinisignKey {
 public:
  MinisignKey();
  MinisignKey(const MinisignKey&) = delete;
  MinisignKey& operator=(const MinisignKey&) = delete;

  // Empty when the tool worked; else what went wrong.
  const std::string& error() const { return error_; }
  // The base64 of the public-key file, as the application keeps its key.
  std::string public_key_base64() const;
  // The public-key file's text.
  std::string public_key_text() const;
  // Signs `bytes` with `minisign -S` (with `-l`: the legacy form) and answers the signature
  // file's text; empty when the tool failed.
  std::string sign(std::string_view bytes, bool legacy = false,
                   std::string_view trusted_comment = "brimvale release") const;

 private:
  TempDir dir_;
  std::string error_;
};

// {"version", "notes", "pub_date", "url", "signature": the signature file base64-encoded}.
std::string manifest_json(std::string_view version, std::string_view url, std::string_view signature_text);

// What the release server answers.
struct Release {
  int manifest_status = 200;
  std::string manifest;  // the manifest answer's body
  int package_status = 200;
  std::string package;
  std::optional<size_t> announced_package_length;  // a larger one cuts the download short
};

class ReleaseServer {
 public:
  ReleaseServer();
  void publish(Release release);
  // "{base}/api/desktop/update/{{target}}/{{arch}}/{{current_version}}"
  std::string endpoint() const;
  // Where the package is served: "{base}/releases/brimvale"
  std::string package_url() const;
  // The paths asked for, in order.
  std::vector<std::string> requests() const;

 private:
  mutable std::mutex mutex_;
  Release release_;
  std::vector<std::string> requests_;
  LoopbackHttpServer server_;
};

}  // namespace bv::test
