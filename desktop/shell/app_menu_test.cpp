/*
 * Pins the menu's layout and the match on the About id, working on the plain values alone, so no
 * window or toolkit is needed.
 */
#include "desktop/shell/app_menu.hpp"

#include <gtest/gtest.h>

namespace bv {
namespace {

// Order matters here: the checks below reach "Brimvale", "Edit" and "Help" by their positions 0, 2
// and 5.
TEST(AppMenu, HasTheSubmenusInOrderWithTheAboutItemFirst) {
  const auto menu = brimvale_app_menu();
  std::vector<std::string> titles;
  for (const SubmenuSpec& sub : menu) {
    titles.push_back(sub.title);
    EXPECT_TRUE(sub.enabled) << sub.title;
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"Brimvale", "File", "Edit", "View", "Window", "Help"}));
  const MenuItemSpec& about = menu[0].items.at(0);
  EXPECT_EQ(about.kind, MenuItemSpec::Kind::Own);
  EXPECT_EQ(about.id, "brimvale-about");
  EXPECT_EQ(about.title, "About Brimvale");
  EXPECT_TRUE(about.enabled);
  // Help holds About again and nothing else; every other item is predefined or a separator, so
  // only the About id can reach the handler.
  std::vector<std::string> own;
  // Each own item is flattened to "submenu:id:title", so one comparison covers its place, its id
  // and its title, and also fails on an own item added elsewhere.
  for (const SubmenuSpec& sub : menu) {
    for (const MenuItemSpec& item : sub.items)
      if (item.kind == MenuItemSpec::Kind::Own) own.push_back(sub.title + ":" + item.id + ":" + item.title);
  }
  EXPECT_EQ(own, (std::vector<std::string>{"Brimvale:brimvale-about:About Brimvale",
                                           "Help:brimvale-about:About Brimvale"}));
  // The list above holds own items only and would not notice a predefined item or a separator
  // added to Help; the size does.
  EXPECT_EQ(menu[5].items.size(), 1u) << "Help holds About alone";

  using A = PredefinedMenuAction;
  // Separators are skipped, so the seven entries of Edit give six actions.
  std::vector<A> edit;
  for (const MenuItemSpec& item : menu[2].items) {
    if (item.kind == MenuItemSpec::Kind::Predefined) edit.push_back(item.action);
  }
  EXPECT_EQ(edit, (std::vector<A>{A::Undo, A::Redo, A::Cut, A::Copy, A::Paste, A::SelectAll}));
}

TEST(AppMenu, OnlyTheExactAboutIdActs) {
  EXPECT_TRUE(is_about_menu_event("brimvale-about"));
  // Near misses: other case, a letter short, a blank after or before, a longer id, nothing, and a
  // bare prefix.
  for (const char* id : {"Brimvale-about", "BRIMVALE-ABOUT", "brimvale-abou", "brimvale-about ", " brimvale-about",
                         "brimvale-about-x", "", "brimvale"}) {
    EXPECT_FALSE(is_about_menu_event(id)) << id;
  }
}

}  // namespace
}  // namespace bv
