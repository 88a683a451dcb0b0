/*
 * Builds a feed row's context menu from the items the model gives at that moment and hands the
 * chosen item back to the same model.
 */
#include "App/HomeFeed/FeedMenusForRows.h"

#include <QtWidgets/QMenu>

#include "App/HomeFeed/FeedMenus.h"
#include "App/HomeFeed/HomeFeedModel.h"

namespace orvek {

void fillRowContextMenu(QMenu& menu, HomeFeedModel& model, const RecentFeedItem& item) {
  if (const auto* vm = item.asVM()) {
    // The handler keeps its own copy of the row, independent of `item`'s lifetime.
    const RecentVM row = *vm;
    fillFeedMenu(menu, model.vmContextMenu(row), [&model, row](const FeedMenuItem& chosen) {
      model.runVMMenuItem(row, chosen);
    });
    return;
  }
  const RecentConversation conv = *item.asConversation();
  fillFeedMenu(menu, model.conversationContextMenu(conv), [&model, conv](const FeedMenuItem& chosen) {
    model.runConversationMenuItem(conv, chosen);
  });
}

}  // namespace orvek
