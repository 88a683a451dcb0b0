#pragma once

// The context menu of a feed row, built from the window's feed model each time it opens and wired back to it:
//
//   connect(list, &QWidget::customContextMenuRequested, [&](QPoint at) {
//     QMenu menu;
//     fillRowContextMenu(menu, model, itemAt(at));
//     menu.exec(list->mapToGlobal(at));
//   });

class QMenu;

namespace orvek {

class HomeFeedModel;
struct RecentFeedItem;

// The VM or conversation menu of the item; choosing an entry runs it on the model. The model must outlive the menu.
void fillRowContextMenu(QMenu& menu, HomeFeedModel& model, const RecentFeedItem& item);

}  // namespace orvek
