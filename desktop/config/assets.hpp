#pragma once
// The front end's files, compiled into the executable Brotli-compressed, looked up by exact path.

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace bv {

struct EmbeddedAsset {
  std::string_view path;          // key, starting with "/", e.g. "/index.html"
  std::string_view content_type;  // e.g. "text/html; charset=utf-8"
  std::span<const unsigned char> compressed;
  std::size_t size = 0;           // size after decompression
};

// The generated table, sorted by path.
std::span<const EmbeddedAsset> embedded_assets();

// Exact, case-sensitive lookup of `path` in a table sorted by path; nullptr when absent.
const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> table, std::string_view path);
const EmbeddedAsset* find_asset(std::string_view path);

// The asset key for a request path: "" and "/" name "/index.html"; anything else is kept as is.
std::string asset_key_for_path(std::string_view request_path);

// The asset's original bytes.
std::expected<std::string, std::string> decompress_asset(const EmbeddedAsset& asset);

}  // namespace bv
