// Stand-ins for operations whose real bodies belong to the sidebar and the rows of the feed, so the loads can call
// them already: the archived-chat loads (sidebar) and closing the opened target (rows). Whoever writes the real
// body removes its stand-in here in the same change.

#include "App/HomeFeed/HomeFeedModel.h"

namespace orvek {

void HomeFeedModel::closeOpenedTarget() {
  openedVMBox.pendingPush.reset();
  openedVMBox.value.set(std::nullopt);
  presentInDetailDeck(std::nullopt);
}

}  // namespace orvek
