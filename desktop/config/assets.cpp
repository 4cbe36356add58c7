/*
 * Turns a request path into a table key, the key into an embedded entry, and the entry into its
 * original bytes. Lookup is a binary search, so it relies on the table being sorted by path.
 */
#include "assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace bv {

const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> table, std::string_view path) {
  const auto it = std::lower_bound(table.begin(), table.end(), path,
                                   [](const EmbeddedAsset& a, std::string_view key) { return a.path < key; });
  // For an absent key lower_bound stops at the next greater path or at the end, so equality still
  // has to be checked.
  if (it == table.end() || it->path != path) return nullptr;
  return &*it;
}

const EmbeddedAsset* find_asset(std::string_view path) { return find_asset(embedded_assets(), path); }

std::string asset_key_for_path(std::string_view request_path) {
  if (request_path.empty() || request_path == "/") return "/index.html";
  return std::string(request_path);
}

std::expected<std::string, std::string> decompress_asset(const EmbeddedAsset& asset) {
  std::string out(asset.size, '\0');
  // Goes in as the buffer's capacity and comes back as the number of bytes written, so a short
  // result is caught too.
  size_t decoded = out.size();
  const BrotliDecoderResult result =
      BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &decoded,
                              reinterpret_cast<uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size) {
    return std::unexpected("failed to decompress asset " + std::string(asset.path));
  }
  return out;
}

}  // namespace bv
