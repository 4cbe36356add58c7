#include "desktop/shell/app_menu.hpp"

#include "desktop/shell/system_open.hpp"

#include <gtest/gtest.h>

namespace bv {
namespace {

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
  // Help holds the documentation link and About again; every other item is predefined or a
  // separator, so only these two ids can reach the handler.
  std::vector<std::string> own;
  for (const SubmenuSpec& sub : menu) {
    for (const MenuItemSpec& item : sub.items)
      if (item.kind == MenuItemSpec::Kind::Own) own.push_back(sub.title + ":" + item.id + ":" + item.title);
  }
  EXPECT_EQ(own, (std::vector<std::string>{"Brimvale:brimvale-about:About Brimvale",
                                           "Help:brimvale-documentation:Brimvale Documentation",
                                           "Help:brimvale-about:About Brimvale"}));

  using A = PredefinedMenuAction;
  std::vector<A> edit;
  for (const MenuItemSpec& item : menu[2].items) {
    if (item.kind == MenuItemSpec::Kind::Predefined) edit.push_back(item.action);
  }
  EXPECT_EQ(edit, (std::vector<A>{A::Undo, A::Redo, A::Cut, A::Copy, A::Paste, A::SelectAll}));
}

TEST(AppMenu, OnlyTheExactAboutIdActs) {
  EXPECT_TRUE(is_about_menu_event("brimvale-about"));
  for (const char* id : {"Brimvale-about", "BRIMVALE-ABOUT", "brimvale-abou", "brimvale-about ", " brimvale-about",
                         "brimvale-about-x", "", "brimvale"}) {
    EXPECT_FALSE(is_about_menu_event(id)) << id;
  }
}

TEST(AppMenu, OnlyTheDocumentationItemOpensAnAddress) {
  EXPECT_EQ(menu_event_link("brimvale-documentation"), std::optional<std::string_view>("https://brimvale.app/docs"));
  for (const char* id : {"brimvale-about", "brimvale-documentation ", "Brimvale-Documentation", ""})
    EXPECT_EQ(menu_event_link(id), std::nullopt) << id;
  // The address passes the browser opener's own check unchanged.
  EXPECT_EQ(checked_external_url(*menu_event_link("brimvale-documentation")), "https://brimvale.app/docs");
}

}  // namespace
}  // namespace bv
