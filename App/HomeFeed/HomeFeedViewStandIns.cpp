// The sidebar column of the feed's window and the VM screen of a deck page.

#include "App/HomeFeed/HomeFeedSidebarView.h"
#include "App/HomeFeed/HomeFeedVMDetailPane.h"
#include "App/HomeFeed/HomeFeedView.h"

namespace orvek {

QWidget* HomeFeedView::makeSidebar() { return new HomeFeedSidebarView(*model_); }

QWidget* HomeFeedView::vmDetail(const OpenedVMTarget& target, const HomeAccountContext& context,
                                const std::shared_ptr<DeckSlot>& slot) {
  return new VMDetailPane(*model_, target, context, slot);
}

}  // namespace orvek
