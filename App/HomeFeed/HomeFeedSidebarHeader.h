#pragma once

// The sidebar's header row: the mode's title ("home-title"), the search button ("home-search-button") and the
// sort-and-filter button; while the search is in use the title gives way to a capsule holding the filter chips
// and the search field. The widget shows the values it is given and reports every control through callbacks; the
// owner re-renders it after each change of the feed's state.

#include <QtWidgets/QWidget>

#include <functional>
#include <string>
#include <vector>

#include "App/HomeFeed/HomeFeedSidebarRules.h"
#include "App/Shell/SidebarToolbar.h"

class QLabel;
class QToolButton;
class QHBoxLayout;

namespace orvek {

struct SidebarHeaderValues {
  bool conversationsMode = false;
  bool searchVisible = false;
  std::vector<SearchChip> chips;
  std::string prompt;  // "Search" while chips show, else the mode's prompt
  int focusRequest = 0;
  bool filterActive = false;
};

struct SidebarHeaderActions {
  Binding<std::string> text;
  std::function<void(bool)> focusChanged;
  std::function<void()> onEscape;
  std::function<void()> onSubmit;
  std::function<void()> onDown;
  std::function<void()> toggleSearch;
  std::function<void(const SearchChip&)> removeChip;
  std::function<std::vector<MenuNode>()> describeFilterMenu;
};

class HomeFeedSidebarHeader : public QWidget {
  Q_OBJECT

 public:
  explicit HomeFeedSidebarHeader(QWidget* parent = nullptr);

  void update(const SidebarHeaderValues& values, SidebarHeaderActions actions);

  QLabel* title() const { return title_; }
  QToolButton* searchButton() const { return searchButton_; }
  SearchField* searchField() const { return field_; }
  SidebarFilterButton* filterButton() const { return filter_; }
  QWidget* searchCapsule() const { return capsule_; }
  // The leading padding in use: 9 while the search shows, else 15.
  int leadingPadding() const;

 private:
  void rebuildChips(const std::vector<SearchChip>& chips);

  QHBoxLayout* row_;
  QLabel* title_;
  QToolButton* searchButton_;
  QWidget* capsule_;
  QHBoxLayout* capsuleRow_;
  QWidget* chipsBox_;
  QHBoxLayout* chipsRow_;
  SearchField* field_;
  SidebarFilterButton* filter_;
  std::vector<SearchChip> shownChips_;
  SidebarHeaderActions actions_;
};

}  // namespace orvek
