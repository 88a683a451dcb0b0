#pragma once

// The actions part of a window's home feed: the sheets, alerts and flows the sidebar and its rows start (new VM and
// new conversation, rename, tags, copy, deletion, voice), the progress and failures of the actions they run, and
// the bookkeeping that keeps an older archive or tags request from undoing a newer one. The feed model
// (HomeFeedModel) owns it and hands it out (`actions()`); the feed's sheets and alerts are views over it.
//
//   model.actions().vmPendingDelete.set(vm);    // the deletion confirmation shows
//   model.actions().actionError.get();          // the alert of a refused or failed action
//
// Main thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "App/HomeFeed/HomeFeedTypes.h"
#include "App/Networking/API/VMValues.h"
#include "App/Shell/SidebarToolbar.h"
#include "App/SignIn/AccountMenuContent.h"
#include "Platform/Cancellation.h"
#include "Platform/Observation.h"

namespace orvek {

struct HomeFeedActionState {
  // ---- Sheets, alerts and flows ----
  platform::Observed<std::optional<NewConvoRequest>> newConvoRequest;
  platform::Observed<std::optional<NewVMSheetRequest>> newVMSheet;
  platform::Observed<std::int64_t> newConvSalt{0};
  platform::Observed<std::optional<RecentConversation>> renamingConversation;
  platform::Observed<std::string> renameText;
  platform::Observed<std::optional<std::string>> renameError;
  platform::Observed<std::optional<std::string>> markUnreadError;
  platform::Observed<std::set<std::string>> creatingVMNames;
  platform::Observed<std::optional<std::string>> createVMError;
  platform::Observed<std::set<std::string>> refreshingVMNames;
  platform::Observed<std::map<std::string, std::string>> vmRefreshError;
  platform::Observed<std::set<std::string>> deletingVMNames;
  platform::Observed<std::optional<VMListItem>> vmPendingDelete;
  platform::Observed<std::optional<RecentConversation>> draftPendingDelete;
  platform::Observed<std::optional<VMListItem>> vmEditingTags;
  platform::Observed<std::optional<TaggingTarget>> convEditingTags;
  platform::Observed<std::optional<VMListItem>> vmCopying;
  platform::Observed<std::optional<std::string>> newVMAccountID;
  platform::Observed<std::optional<VoiceProviderKind>> pendingVoiceProvider;
  platform::Observed<std::optional<std::string>> voiceAccountID;
  platform::Observed<std::optional<VoiceProviderKind>> voiceProvider;
  // A message for the user about an action the feed refused or that failed (shown in an alert, cleared on dismiss).
  platform::Observed<std::optional<std::string>> actionError;
  // Said once Clear Local Cache has emptied the caches in view and the feed was loaded again (cleared on dismiss).
  platform::Observed<std::optional<std::string>> cacheClearedNotice;
  static constexpr const char* kCacheClearedText =
      "The local cache was emptied and the feed loaded again from the service.";
  // Shows the account picker menu (the view installs a pop-up; tests record the rows).
  std::function<void(std::vector<MenuNode>)> presentAccountPicker;
  // The reloads and delayed messages after a VM failed to be created.
  std::vector<platform::TaskHandle<void>> createFailureTasks;

  // ---- Row actions ----
  // Conversations whose archive request is running: their rows show it in progress, not as done.
  platform::Observed<std::set<std::string>> archivingConversationIDs;
  // Per conversation, the generation of its newest archive-state request and of its newest tags request. A request
  // answering after a newer one of its kind started neither writes its result nor undoes anything.
  std::map<std::string, std::int64_t> archiveTaskGeneration;
  std::map<std::string, std::int64_t> tagTaskGeneration;
  // What an unarchive took out of the archived lists (section entry, VM list entry), put back if the agent refuses.
  std::map<std::string, std::pair<std::optional<RecentConversation>, std::optional<RecentConversation>>> unarchiveUndo;
  // Where copied texts and browser links go (tests record them); unset: the clipboard and the desktop's browser.
  std::function<void(std::string)> copyText;
  std::function<void(std::string)> openInBrowser;
};

}  // namespace orvek
