// The service-side conversation search as the loads and the mode change drive it: started in conversations mode
// with an active query, reset otherwise.

#include "App/HomeFeed/HomeFeedModelPrivate.h"
#include "AppCore/FeedSearchQuery.h"
#include "Platform/Text.h"

namespace orvek {

void HomeFeedModel::resetServerSearch() {
  if (sidebar().serverSearchTask) sidebar().serverSearchTask->cancel();
  sidebar().serverSearchTask.reset();
  sidebar().serverSearchHits.set({});
  sidebar().serverSearchQuery.set(std::string());
  sidebar().serverSearchPending.set({});
  sidebar().serverSearchFailed.set({});
}

void HomeFeedModel::startServerSearch(const std::string& text) {
  const std::string trimmed(platform::trimmed(text));
  if (sidebar().serverSearchTask) sidebar().serverSearchTask->cancel();
  const auto parsed = FeedSearchQuery::parse(trimmed);
  if (sidebar().sceneModeRaw.peek() != rawValue(HomeMode::conversations) || !parsed.isActive()) {
    resetServerSearch();
    return;
  }
  if (sidebar().serverSearchQuery.peek() != trimmed) {
    sidebar().serverSearchHits.set({});
    sidebar().serverSearchQuery.set(trimmed);
  }
  sidebar().serverSearchTask = runServerSearchTask(trimmed);
}

}  // namespace orvek
