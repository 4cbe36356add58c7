/*
 * Checks the configuration compiled into the executable against literal values, so a changed
 * setting has to be changed here too. Tests that need the context build it afresh and share no
 * state. The geometry tests run tables of work areas and frames through the two fitting functions,
 * which get all their input as arguments. The permission tests cover the path from a capability's
 * command list and window patterns to the yes or no for one call. ASSERT checks stand before an
 * optional or pointer is dereferenced, because a failed EXPECT would let the test run on into an
 * empty one.
 */
#include "app_config.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace bv {
namespace {

TEST(ApplicationContext, DeclaresTheMainWindowOnly) {
  const auto context = build_application_context();
  // The streamed context.error() is evaluated only when the assertion fails. That matters because
  // error() on an expected that holds a value is undefined behaviour.
  ASSERT_TRUE(context.has_value()) << context.error();
  ASSERT_EQ(context->config.windows.size(), 1u);
  const WindowConfig* main = find_window(*context, "main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->title, "Brimvale");
  EXPECT_EQ(main->page, "index.html");
  EXPECT_EQ(main->inner_size.width, 1680);
  EXPECT_EQ(main->inner_size.height, 940);
  ASSERT_TRUE(main->min_inner_size.has_value());
  EXPECT_EQ(main->min_inner_size->width, 1360);
  EXPECT_EQ(main->min_inner_size->height, 720);
  EXPECT_FALSE(main->max_inner_size.has_value());
  EXPECT_TRUE(main->center);
  EXPECT_TRUE(main->resizable && main->maximizable && main->minimizable && main->closable);
  // A label that the configuration does not declare gives nullptr, even though about_window_config
  // has settings for this one.
  EXPECT_EQ(find_window(*context, "about"), nullptr);
}

// The main window on screens of several work areas: the configured 1680 by 940 (at least 1360 by
// 720) where the area holds it, else the area's size in the direction that does not fit, with the
// minimum no larger than the area.
TEST(ApplicationContext, MainWindowFitsTheWorkArea) {
  const auto context = build_application_context();
  ASSERT_TRUE(context.has_value());
  const WindowConfig* main = find_window(*context, "main");
  ASSERT_NE(main, nullptr);
  struct Case {
    WindowSize area;
    WindowSize size;
    WindowSize min;
  };
  // Width and height are settled separately. For 1280 by 800 the width drops from 1680 to 1280 and
  // pulls the minimum down from 1360 to 1280, while the height drops from 940 to 800 and leaves
  // the minimum at 720, which still fits.
  const Case cases[] = {
      {{1920, 1080}, {1680, 940}, {1360, 720}},  // holds the configured size
      {{1680, 940}, {1680, 940}, {1360, 720}},   // exactly
      {{1600, 1000}, {1600, 940}, {1360, 720}},  // too narrow, tall enough
      {{1920, 900}, {1680, 900}, {1360, 720}},   // wide enough, too low
      {{1280, 800}, {1280, 800}, {1280, 720}},   // narrower than the minimum
      {{1024, 700}, {1024, 700}, {1024, 700}},   // smaller than the minimum both ways
      {{0, 0}, {1680, 940}, {1360, 720}},        // no area known: as configured
  };
  for (const Case& c : cases) {
    const WindowConfig fitted = fitted_to_work_area(*main, c.area);
    SCOPED_TRACE(std::to_string(c.area.width) + "x" + std::to_string(c.area.height));
    EXPECT_EQ(fitted.inner_size.width, c.size.width);
    EXPECT_EQ(fitted.inner_size.height, c.size.height);
    // A failed ASSERT ends the whole test, so later rows would not run; the trace above tells
    // which area was being tried.
    ASSERT_TRUE(fitted.min_inner_size.has_value());
    EXPECT_EQ(fitted.min_inner_size->width, c.min.width);
    EXPECT_EQ(fitted.min_inner_size->height, c.min.height);
    // Fitting may touch only the sizes; the title and centring stand in for the fields that must
    // pass through unchanged.
    EXPECT_EQ(fitted.title, main->title);
    EXPECT_EQ(fitted.center, main->center);
  }
}

// A window manager's frame around the window: where the frame lies in the work area, the window
// stays as it is; where it does not, the inner size gives way by the frame's size, the minimum with
// it, and the frame moves only as far as it must.
TEST(ApplicationContext, FramedWindowHeldInTheWorkArea) {
  struct Case {
    const char* what;
    ScreenRect area;
    ScreenRect outer;
    FrameExtents frame;
    WindowSize min;
    std::optional<FramedPlacement> expected;
  };
  // In the order left, right, top, bottom, this frame adds 2 to the width and 25 to the height, so
  // an inner area of 1680 by 940 stands as 1682 by 965 on the screen.
  const FrameExtents titled{1, 1, 20, 5};
  // The outer rectangle includes the frame. Where 1282 by 825 meets an area of 1280 by 800, the
  // inner size becomes 1280 - 2 = 1278 by 800 - 25 = 775, and the minimum width of 1280 falls to
  // 1278. Where the frame fits but stands at 400, 300, its right edge is 2082, which is 162 past
  // 1920, so x becomes 238; its bottom is 1265, which is 185 past 1080, so y becomes 115. The
  // second monitor's area starts at x 1920, so only x moves there.
  const Case cases[] = {
      {"inside", {0, 0, 1920, 1080}, {120, 70, 1682, 965}, titled, {1360, 720}, std::nullopt},
      {"exactly the area", {0, 0, 1280, 800}, {0, 0, 1280, 800}, titled, {1278, 720}, std::nullopt},
      {"no frame, the area's size", {0, 0, 1280, 800}, {0, 0, 1280, 800}, {}, {1280, 720}, std::nullopt},
      {"the title bar below the screen", {0, 0, 1280, 800}, {0, 0, 1282, 825}, titled, {1280, 720},
       FramedPlacement{{1278, 775}, {1278, 720}, 0, 0}},
      {"the borders wider than the screen", {0, 0, 1280, 800}, {0, 0, 1282, 800}, titled, {1280, 720},
       FramedPlacement{{1278, 775}, {1278, 720}, 0, 0}},
      {"the minimum above the area", {0, 0, 1024, 700}, {0, 0, 1026, 725}, titled, {1024, 700},
       FramedPlacement{{1022, 675}, {1022, 675}, 0, 0}},
      {"a panel at the top", {0, 30, 1280, 770}, {0, 0, 1282, 800}, titled, {1280, 720},
       FramedPlacement{{1278, 745}, {1278, 720}, 0, 30}},
      {"fits, but off to the right and below", {0, 0, 1920, 1080}, {400, 300, 1682, 965}, titled, {1360, 720},
       FramedPlacement{{1680, 940}, {1360, 720}, 238, 115}},
      {"off to the left of a second monitor", {1920, 0, 1280, 800}, {1900, 10, 1000, 600}, titled, {800, 500},
       FramedPlacement{{998, 575}, {800, 500}, 1920, 10}},
      {"no work area known", {0, 0, 0, 0}, {0, 0, 1282, 825}, titled, {1280, 720}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto placed = framed_in_work_area(c.area, c.outer, c.frame, c.min);
    // Once both sides are known to agree, an empty result means an empty expectation as well, so
    // the skip on the next line also keeps c.expected from being dereferenced when it holds
    // nothing.
    ASSERT_EQ(placed.has_value(), c.expected.has_value());
    if (!placed) continue;
    EXPECT_EQ(placed->inner.width, c.expected->inner.width);
    EXPECT_EQ(placed->inner.height, c.expected->inner.height);
    EXPECT_EQ(placed->min_inner.width, c.expected->min_inner.width);
    EXPECT_EQ(placed->min_inner.height, c.expected->min_inner.height);
    EXPECT_EQ(placed->x, c.expected->x);
    EXPECT_EQ(placed->y, c.expected->y);
    // The whole frame lies in the area.
    EXPECT_GE(placed->x, c.area.x);
    EXPECT_GE(placed->y, c.area.y);
    // The inner width plus both borders gives the frame's width back, and touching the edge counts
    // as inside: 0 + 1278 + 1 + 1 equals 0 + 1280. These bounds are computed from the input, so
    // they also catch a wrong expected value in the table.
    EXPECT_LE(placed->x + placed->inner.width + c.frame.left + c.frame.right, c.area.x + c.area.width);
    EXPECT_LE(placed->y + placed->inner.height + c.frame.top + c.frame.bottom, c.area.y + c.area.height);
  }
}

TEST(ApplicationContext, CarriesIdentityUpdaterAndIcon) {
  const auto context = build_application_context();
  ASSERT_TRUE(context.has_value());
  EXPECT_EQ(context->config.product_name, "Brimvale");
  EXPECT_EQ(context->config.version.major, 0u);
  EXPECT_EQ(context->config.version.minor, 1u);
  EXPECT_EQ(context->config.version.patch, 1u);
  EXPECT_EQ(context->package.name, "brimvale-desktop");
  EXPECT_EQ(context->package.authors, "Vardon");
  EXPECT_EQ(context->package.description, "Brimvale desktop shell");
  EXPECT_EQ(context->config.build.frontend_dist, "../dist");
  EXPECT_FALSE(context->config.content_security_policy.has_value());
  EXPECT_EQ(context->config.bundle_icons.size(), 5u);
  ASSERT_EQ(context->config.updater.endpoints.size(), 1u);
  // Only the path is compared, not the host. The placeholders in double braces must still be
  // unexpanded in the configuration.
  EXPECT_NE(context->config.updater.endpoints[0].find("/api/desktop/update/{{target}}/{{arch}}/{{current_version}}"),
            std::string::npos);
  // Compares the length alone; 152 is a whole number of four-character base64 groups.
  EXPECT_EQ(context->config.updater.pubkey.size(), 152u);
  EXPECT_EQ(context->default_window_icon.width, 32);
  // 32 by 32 pixels at four bytes each make 4096.
  EXPECT_EQ(context->default_window_icon.rgba.size(), 4096u);
  EXPECT_FALSE(context->assets.empty());
}

TEST(SemanticVersion, ParsesThreeDecimalParts) {
  struct Case {
    const char* text;
    bool ok;
  };
  // A text is refused for having other than three parts, a leading zero, letters or an empty part.
  // The accepted 10.20.30 shows that a part may have several digits.
  for (const Case& c : {Case{"0.1.1", true}, Case{"10.20.30", true}, Case{"1.2", false}, Case{"1.2.3.4", false},
                        Case{"01.2.3", false}, Case{"a.b.c", false}, Case{"", false}, Case{"1..3", false}}) {
    EXPECT_EQ(parse_semantic_version(c.text).has_value(), c.ok) << c.text;
  }
  const auto v = parse_semantic_version("10.20.30");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 10u);
  EXPECT_EQ(v->minor, 20u);
  EXPECT_EQ(v->patch, 30u);
}

TEST(Permissions, GrantsTheTableToTheMainWindowOnly) {
  const auto context = build_application_context();
  ASSERT_TRUE(context.has_value());
  ASSERT_EQ(context->capabilities.size(), 1u);
  // Pins the length of the grant list, so that granting or withdrawing a command has to be
  // repeated here on purpose.
  EXPECT_EQ(context->capabilities[0].commands.size(), 94u);

  // Each command is first allowed and then refused twice with one condition changed at a time: the
  // window label, then the origin of the page. Commands keep their underscores here, unlike the
  // permission names made from a manifest.
  for (const char* command : {"plugin:updater|check", "plugin:updater|download_and_install",
                              "plugin:process|restart", "plugin:window|internal_toggle_maximize",
                              "plugin:webview|internal_toggle_devtools"}) {
    EXPECT_TRUE(plugin_command_allowed(*context, "main", command, true)) << command;
    EXPECT_FALSE(plugin_command_allowed(*context, "about", command, true)) << command;
    EXPECT_FALSE(plugin_command_allowed(*context, "main", command, false)) << command << " from remote content";
  }
  // The last three are near misses of a granted command: a capital letter, a trailing space and a
  // missing "plugin:" prefix. They hold the comparison to the exact text, without trimming or
  // folding case.
  for (const char* command : {"plugin:window|set_size", "plugin:dialog|open", "plugin:window|close",
                              "plugin:app|app_hide", "plugin:webview|print", "plugin:updater|Check",
                              "plugin:updater|check ", "updater|check"}) {
    EXPECT_FALSE(plugin_command_allowed(*context, "main", command, true)) << command;
  }
}

TEST(Permissions, ManifestsNameAllowAndDenyWithHyphens) {
  const auto context = build_application_context();
  ASSERT_TRUE(context.has_value());
  const auto updater = std::find_if(context->manifests.begin(), context->manifests.end(),
                                    [](const PluginManifest& m) { return m.plugin == "updater"; });
  ASSERT_NE(updater, context->manifests.end());
  const auto names = manifest_permissions(*updater);
  EXPECT_NE(std::find(names.begin(), names.end(), "allow-download-and-install"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "deny-download-and-install"), names.end());
  // Each command yields two names, so 8 names mean 4 commands, and the 10 for the dialog plugin
  // below mean 5.
  EXPECT_EQ(names.size(), 8u);
  const auto dialog = std::find_if(context->manifests.begin(), context->manifests.end(),
                                   [](const PluginManifest& m) { return m.plugin == "dialog"; });
  ASSERT_NE(dialog, context->manifests.end());
  EXPECT_EQ(manifest_permissions(*dialog).size(), 10u);
  // A manifest may declare commands and still put none of them in its default set.
  EXPECT_TRUE(dialog->default_set.empty());
}

TEST(Permissions, WindowPatterns) {
  struct Case {
    const char* pattern;
    const char* label;
    bool match;
  };
  // A pattern has to cover the whole label, with case respected: "main" does not match "main2",
  // and "m*x" fails because the label does not end in x. An empty pattern matches only an empty
  // label.
  for (const Case& c : {Case{"main", "main", true}, Case{"main", "main2", false}, Case{"main", "Main", false},
                        Case{"*", "about", true}, Case{"ma*", "main", true}, Case{"*n", "main", true},
                        Case{"m*x", "main", false}, Case{"", "", true}, Case{"", "main", false}}) {
    EXPECT_EQ(window_pattern_matches(c.pattern, c.label), c.match) << c.pattern << " vs " << c.label;
  }
}

// The page is the main window's own index.html with a query added, so the query is what sets the
// two apart.
TEST(AboutWindow, IsSmallFixedAndOnTheAboutPage) {
  const WindowConfig about = about_window_config();
  EXPECT_EQ(about.label, "about");
  EXPECT_EQ(about.page, "index.html?window=about");
  EXPECT_EQ(about.title, "About Brimvale");
  EXPECT_EQ(about.inner_size.width, 380);
  EXPECT_EQ(about.inner_size.height, 300);
  EXPECT_FALSE(about.resizable);
  EXPECT_FALSE(about.minimizable);
  EXPECT_FALSE(about.maximizable);
  EXPECT_TRUE(about.closable);
  EXPECT_TRUE(about.center);
}

TEST(BrandIcon, DrawsBothRingsInTheirCorners) {
  const WindowIcon icon = brand_icon(32);
  // Gives the address of a pixel's four bytes in red, green, blue, alpha order, rows from the top.
  // For (12, 20) the offset is (20 * 32 + 12) * 4 = 2608.
  const auto pixel = [&](int x, int y) { return &icon.rgba[(static_cast<size_t>(y) * 32 + x) * 4]; };
  // The cyan centre dot at (12, 20) and the amber one at (20, 12); the far corners stay clear.
  EXPECT_EQ(pixel(12, 20)[3], 255);
  // Comparing blue with red, rather than exact values, tells cyan from amber and leaves the shades
  // free to change.
  EXPECT_GT(pixel(12, 20)[2], pixel(12, 20)[0]);
  EXPECT_EQ(pixel(20, 12)[3], 255);
  EXPECT_GT(pixel(20, 12)[0], pixel(20, 12)[2]);
  EXPECT_EQ(pixel(0, 0)[3], 0);
  EXPECT_EQ(pixel(31, 31)[3], 0);
}

}  // namespace
}  // namespace bv
