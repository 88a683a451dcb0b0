#pragma once

// The sidebar part of a window's home feed: the list mode, the filters and sort order, and the search (the field's
// text and focus, the debounced text, and the service-side search's hits and progress). The feed model
// (HomeFeedModel) owns it; the sidebar's header, search field and list are views over it, and the feed assembly
// reads it to pick and order the rows.
//
//   model.setSearchQuery("dev");        // the field's text; the debounced text follows 0.12 s later
//   model.sidebar().filterTags.get();   // the tags the list is narrowed to
//
// Main thread only.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "App/HomeFeed/HomeFeedTypes.h"
#include "App/Networking/API/VMValues.h"
#include "AppCore/ConversationActivityFilter.h"
#include "Platform/Cancellation.h"
#include "Platform/Observation.h"

namespace orvek {

struct HomeFeedSidebarState {
  // ---- Filters, sort and mode ----
  platform::Observed<std::string> sceneModeRaw;
  platform::Observed<std::set<std::string>> filterTags;
  platform::Observed<std::set<std::string>> filterVMNames;
  platform::Observed<ConversationActivityFilter> filterActivity{ConversationActivityFilter::any};
  platform::Observed<FeedSortOrder> sortOrder{FeedSortOrder::recent};
  platform::Observed<bool> groupByTags{false};

  // ---- Search ----
  platform::Observed<std::string> searchQuery;
  platform::Observed<std::string> debouncedSearchQuery;
  std::optional<platform::TaskHandle<void>> searchDebounceTask;
  platform::Observed<bool> searchOpen{false};
  platform::Observed<int> searchFocusRequest{0};
  platform::Observed<bool> searchFieldFocused{false};
  platform::Observed<std::vector<RecentConversation>> serverSearchHits;
  platform::Observed<std::string> serverSearchQuery;
  std::optional<platform::TaskHandle<void>> serverSearchTask;
  platform::Observed<std::set<std::string>> serverSearchPending;
  platform::Observed<std::set<std::string>> serverSearchFailed;
  // Each service-side search takes the next generation; only the newest one writes its answers.
  std::int64_t serverSearchGeneration = 0;
  platform::Observed<ListFit> listFit;
};

}  // namespace orvek
