#pragma once

// The row actions of the sidebar list on a desktop: while the pointer rests on a VM or conversation row, one
// trailing button offers the row's swipe action (archive, unarchive, delete a draft or a VM; its object name is
// the action's identifier, e.g. "home-conv-swipe-archive-" + id), and a right click opens the row's context menu.
// Holding the left button on a VM row's conversations badge for 0.45 s (moving at most 10 points) refreshes the VM's
// conversations from its agent. All run on the feed model. It watches the list's viewport and paints nothing of the
// rows itself.
//
//   auto* actions = new HomeFeedSidebarRowActions(model, list);   // a child of the list

#include <QtCore/QObject>
#include <QtCore/QPersistentModelIndex>

#include <optional>

#include "App/HomeFeed/FeedMenus.h"
#include "App/Networking/API/VMValues.h"
#include "Platform/Scheduler.h"
#include "Platform/Widgets/HoverChange.h"

class QMenu;
class QToolButton;
class QWidget;

namespace orvek {

class HomeFeedModel;
class HomeFeedSidebarListView;

class HomeFeedSidebarRowActions : public QObject {
  Q_OBJECT

 public:
  HomeFeedSidebarRowActions(HomeFeedModel& model, HomeFeedSidebarListView* list);

  // The trailing button (hidden while no row under the pointer has an action).
  QToolButton* button() const { return button_; }
  // Shows the button for the row at `row` (-1 hides it); what hovering does.
  void hoverRow(int row);

  static constexpr double kLongPressSeconds = 0.45;
  static constexpr double kLongPressSlop = 10;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The feed item a row stands for: a feed row's item, or the conversation of a VM chat or archived row.
  std::optional<RecentFeedItem> itemOfRow(int row) const;
  void run();
  // The badge press: starts waiting on a press on a VM row's badge, stops on a release or a move past the slop.
  void pressBadge(QPoint pos);
  void longPressed();
  // Tells the list which row the button stands on (-1: none), so that row keeps its texts clear of it.
  void showOnRow(int row);

  HomeFeedModel& model_;
  HomeFeedSidebarListView* list_;
  QWidget* viewport_;  // kept, so events reaching it while the list is being destroyed do not call into the list
  QToolButton* button_;
  std::optional<RecentFeedItem> item_;
  FeedMenuItem action_;
  // The viewport's pointer events note the row; the button follows on the next turn, not inside the event.
  int pointedRow_ = -1;
  platform::HoverChange followPointer_{[this] { hoverRow(pointedRow_); }};
  // The VM whose badge is held, where the press began, and the wait for the long press.
  std::optional<RecentVM> pressedVM_;
  QPoint pressedAt_;
  platform::ScopedTimer longPress_;
};

}  // namespace orvek
