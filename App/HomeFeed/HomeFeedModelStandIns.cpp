// Stand-ins for operations whose real bodies belong to the sidebar and the rows of the feed: each does nothing
// until its real body replaces it (remove the stand-in in the same change).

#include "App/HomeFeed/HomeFeedModel.h"

namespace orvek {

std::optional<platform::TaskHandle<void>> HomeFeedModel::runServerSearchTask(const std::string&) {
  return std::nullopt;
}

void HomeFeedModel::closeOpenedTarget() {
  openedVMBox.pendingPush.reset();
  openedVMBox.value.set(std::nullopt);
  presentInDetailDeck(std::nullopt);
}

}  // namespace orvek
