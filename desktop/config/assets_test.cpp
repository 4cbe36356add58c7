/*
 * Checks that the embedded front end is consistent with itself, and that lookup, key mapping and
 * decompression keep their rules on small literal inputs. The first two tests decompress the real
 * entries and follow the file names inside them back to the table. They match names by prefix and
 * extension, so the rest of a file name may change between builds.
 */
#include "assets.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace bv {
namespace {

TEST(EmbeddedAssets, ServeTheBuiltFrontEnd) {
  const EmbeddedAsset* index = find_asset("/index.html");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->content_type, "text/html; charset=utf-8");
  const auto html = decompress_asset(*index);
  ASSERT_TRUE(html.has_value()) << html.error();
  EXPECT_EQ(html->size(), index->size);
  // A smaller stored size shows that the entry really is compressed.
  EXPECT_LT(index->compressed.size(), index->size);
  EXPECT_NE(html->find("<title>Brimvale</title>"), std::string::npos);
  EXPECT_NE(html->find("<div id=\"root\"></div>"), std::string::npos);

  // Every asset the document names is in the table, and every entry decompresses whole.
  size_t scripts = 0, styles = 0;
  for (const EmbeddedAsset& asset : embedded_assets()) {
    ASSERT_TRUE(asset.path.starts_with("/")) << asset.path;
    const auto bytes = decompress_asset(asset);
    ASSERT_TRUE(bytes.has_value()) << asset.path;
    EXPECT_EQ(bytes->size(), asset.size) << asset.path;
    if (asset.path.starts_with("/assets/index-") && asset.path.ends_with(".js")) {
      ++scripts;
      EXPECT_EQ(asset.content_type, "text/javascript; charset=utf-8");
      // The page has to name this very file; otherwise it would load a script other than the one
      // embedded.
      EXPECT_NE(html->find(std::string(asset.path)), std::string::npos);
    }
    if (asset.path.starts_with("/assets/index-") && asset.path.ends_with(".css")) {
      ++styles;
      EXPECT_NE(html->find(std::string(asset.path)), std::string::npos);
      EXPECT_EQ(bytes->find("fonts.googleapis"), std::string::npos) << "fonts come from the bundle";
    }
    if (asset.path.ends_with(".woff2")) {
      EXPECT_EQ(asset.content_type, "font/woff2");
    }
  }
  EXPECT_EQ(scripts, 1u);
  EXPECT_EQ(styles, 1u);
}

// The page loads parts of itself later (the workbench, the schemas): every module a script names
// ("./name.js" beside it) is in the table, so the window can serve it.
TEST(EmbeddedAssets, ServeEveryModuleAScriptImports) {
  for (const EmbeddedAsset& asset : embedded_assets()) {
    if (!asset.path.starts_with("/assets/") || !asset.path.ends_with(".js")) continue;
    const auto text = decompress_asset(asset);
    ASSERT_TRUE(text.has_value()) << asset.path;
    // Here at is the opening quote, so the name starts at at + 3. For "./a.js" at position 0 the
    // closing quote is at 7, and substr(3, 4) gives a.js.
    for (size_t at = text->find("\"./"); at != std::string::npos; at = text->find("\"./", at + 1)) {
      const size_t end = text->find('"', at + 1);
      ASSERT_NE(end, std::string::npos) << asset.path;
      const std::string name = text->substr(at + 3, end - at - 3);
      // Relative strings that do not end in .js are not taken for modules.
      if (!name.ends_with(".js")) continue;
      EXPECT_NE(find_asset("/assets/" + name), nullptr) << asset.path << " imports ./" << name;
    }
  }
}

TEST(EmbeddedAssets, LookUpExactPathsOnly) {
  // An array cannot have zero elements, so it holds one byte that the zero-length spans leave out.
  static constexpr unsigned char kNone[] = {0};
  // Rows must stay sorted by path, or the binary search may miss an entry.
  const std::array<EmbeddedAsset, 3> table{{
      {"/a.js", "text/javascript", std::span<const unsigned char>(kNone, 0), 0},
      {"/assets/x.css", "text/css", std::span<const unsigned char>(kNone, 0), 0},
      {"/index.html", "text/html", std::span<const unsigned char>(kNone, 0), 0},
  }};
  // Comparing addresses shows that the result points into the caller's table and is not a copy.
  EXPECT_EQ(find_asset(table, "/index.html"), &table[2]);
  EXPECT_EQ(find_asset(table, "/a.js"), &table[0]);
  // Lookup neither drops a query or trailing slash nor maps "/" to the index page; that mapping
  // belongs to asset_key_for_path.
  for (const char* miss : {"index.html", "/INDEX.html", "/index.html/", "/index.htm", "/assets/x.css?x", "", "/"}) {
    EXPECT_EQ(find_asset(table, miss), nullptr) << miss;
  }
}

TEST(EmbeddedAssets, MapRequestPathsToKeys) {
  EXPECT_EQ(asset_key_for_path(""), "/index.html");
  EXPECT_EQ(asset_key_for_path("/"), "/index.html");
  EXPECT_EQ(asset_key_for_path("/index.html"), "/index.html");
  EXPECT_EQ(asset_key_for_path("/assets/a.js"), "/assets/a.js");
}

TEST(EmbeddedAssets, RejectCorruptData) {
  static constexpr unsigned char kJunk[] = {0xff, 0xff, 0xff, 0xff};
  const EmbeddedAsset junk{"/junk", "text/plain", std::span<const unsigned char>(kJunk, 4), 10};
  const auto bytes = decompress_asset(junk);
  ASSERT_FALSE(bytes.has_value());
  EXPECT_EQ(bytes.error(), "failed to decompress asset /junk");
}

}  // namespace
}  // namespace bv
