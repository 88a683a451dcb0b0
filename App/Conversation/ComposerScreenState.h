#pragma once

// Two small objects the conversation screen makes once and shares with its composer, the composer's pop-up menu and
// the transcript, so that views far apart can talk without going through the conversation model. Main thread only.
//
//   ComposerMenuBridge menu;                      // the composer row publishes, the overlay draws and picks
//   menu.menu.set(ComposerMenuBridge::Menu{"slash", {{"help", "/help", "Show help"}}, 0});
//   menu.picked.set(std::string("help"));         // the row applies it and sets picked back to none
//
//   ComposerExpansion expansion;                  // the expanded composer's height
//   if (auto height = expansion.expandedHeight()) composer->setFixedHeight(*height);
//
// Every observed field stores an equal value without notifying anyone (a NaN height never equals anything, so it
// always notifies).

#include <optional>
#include <string>
#include <vector>

#include "Platform/Observation.h"

namespace orvek {

class ComposerMenuBridge {
 public:
  struct Item {
    std::string id;
    std::string title;
    std::string subtitle;
    friend bool operator==(const Item&, const Item&) = default;
  };
  struct Menu {
    // What the menu offers; the overlay's accessibility identifier is the kind followed by "-menu".
    std::string kind;
    std::vector<Item> items;
    int selectedIndex = 0;
    friend bool operator==(const Menu&, const Menu&) = default;
  };

  platform::Observed<std::optional<Menu>> menu;
  // The id of the item chosen in the menu; a one-shot hand-over that the composer row clears after applying it.
  platform::Observed<std::optional<std::string>> picked;

  static std::string identifier(const Menu& menu) { return menu.kind + "-menu"; }
};

class ComposerExpansion {
 public:
  platform::Observed<bool> isExpanded{false};
  platform::Observed<double> containerHeight{0};
  platform::Observed<double> aboveComposerHeight{0};
  platform::Observed<double> overflow{0};
  // Not observed: changing it notifies nobody.
  double containerWidth = 0;

  // The composer's height while expanded: container minus above-composer height minus overflow minus 12, when
  // that is positive. Reading it observes the three heights.
  std::optional<double> expandedHeight() const;
};

}  // namespace orvek
