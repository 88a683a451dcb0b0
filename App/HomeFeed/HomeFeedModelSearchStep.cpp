// The service-side conversation search as the loads and the mode change drive it: started in conversations mode
// with an active query, reset otherwise.

#include "App/HomeFeed/HomeFeedModelPrivate.h"
#include "AppCore/FeedSearchQuery.h"
#include "Platform/Text.h"

namespace orvek {

void HomeFeedModel::resetServerSearch() {
  if (serverSearchTask) serverSearchTask->cancel();
  serverSearchTask.reset();
  serverSearchHits.set({});
  serverSearchQuery.set(std::string());
  serverSearchPending.set({});
  serverSearchFailed.set({});
}

void HomeFeedModel::startServerSearch(const std::string& text) {
  const std::string trimmed(platform::trimmed(text));
  if (serverSearchTask) serverSearchTask->cancel();
  const auto parsed = FeedSearchQuery::parse(trimmed);
  if (sceneModeRaw.peek() != rawValue(HomeMode::conversations) || !parsed.isActive()) {
    resetServerSearch();
    return;
  }
  if (serverSearchQuery.peek() != trimmed) {
    serverSearchHits.set({});
    serverSearchQuery.set(trimmed);
  }
  serverSearchTask = runServerSearchTask(trimmed);
}

}  // namespace orvek
