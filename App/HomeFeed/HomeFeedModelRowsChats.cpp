// Rows hidden while their archive or deletion runs, the archived chats of a VM from its account's cache, the
// refresh of the VMs' conversation lists from their agents, and the follow-ups of a VM that failed to be created.

#include <algorithm>

#include "App/HomeFeed/HomeFeedLog.h"
#include "App/HomeFeed/HomeFeedModelPrivate.h"
#include "App/SignIn/DrevanKitEngine.h"
#include "DrevanKit/DrevanClient.h"
#include "Platform/Cancellation.h"
#include "Platform/Text.h"

namespace orvek {

namespace {

// Seconds between the closing of a failed VM's pane and its error.
constexpr double kCreateFailureErrorDelaySeconds = 0.7;

}  // namespace

// ---- Hidden rows ----

void HomeFeedModel::hideConversationLocally(const std::string& conversationID) {
  // Stops here for a conversation that is already hidden, so a second call does not mutate the set
  // again; unhideConversationLocally has the mirrored test.
  if (loading().locallyArchivedConvIDs.peek().contains(conversationID)) return;
  loading().locallyArchivedConvIDs.mutate([&](auto& ids) { ids.insert(conversationID); });
}

// Undoes hideConversationLocally by taking the id out of the same set. An id that was not hidden
// leaves the set untouched, so callers need not know whether the hiding took place.
void HomeFeedModel::unhideConversationLocally(const std::string& conversationID) {
  if (!loading().locallyArchivedConvIDs.peek().contains(conversationID)) return;
  loading().locallyArchivedConvIDs.mutate([&](auto& ids) { ids.erase(conversationID); });
}

// ---- Archived chats of a VM ----

RecentConversation HomeFeedModel::archivedChat(const ConversationSummary& s, const std::string& vmName,
                                               const VMListItem* vm) {
  // Builds the row from a cached summary plus, when the VM is listed, that VM's entry. With a null
  // vm the row keeps its default address and emoji.
  RecentConversation c;
  c.conversationID = s.conversationID;
  c.vmName = vmName;
  c.title = s.slug;
  c.updatedAt = s.updatedAt;
  c.model = s.model;
  if (!s.snippet.empty()) c.snippet = s.snippet;
  if (vm) {
    c.drevanURL = vm->drevanURL;
    c.vmEmoji = vm->emoji;
  }
  // A VM that is not in the list counts as running; a listed one counts as running just when its
  // status is exactly "running".
  c.vmIsRunning = vm ? vm->status == "running" : true;
  c.tagsJSON = s.tagsJSON;
  c.parsedTags = DrevanKitEngine::parseTags(s.tagsJSON);
  c.isPinned = std::find(c.parsedTags.begin(), c.parsedTags.end(), "pin") != c.parsedTags.end();
  c.isArchived = true;
  // The two search texts grow in steps, with a newline between the fields. For VM "Box", title
  // "Fix Login", snippet "Done" and tag "pin", searchName becomes "box\nfix login" and searchKey
  // "box\nfix login\ndone\npin". An empty or missing title adds no line.
  c.searchName = platform::lowercased(vmName);
  if (c.title && !c.title->empty()) c.searchName += "\n" + platform::lowercased(*c.title);
  c.searchKey = c.searchName;
  if (c.snippet) c.searchKey += "\n" + platform::lowercased(*c.snippet);
  for (const auto& tag : c.parsedTags) c.searchKey += "\n" + platform::lowercased(tag);
  return c;
}

QCoro::Task<std::vector<RecentConversation>> HomeFeedModel::loadVMConversationSummaries(std::string vmName) {
  std::vector<RecentConversation> result;
  // Holds a copy of the list entry, since the list may be replaced while the cache read below is
  // awaited.
  std::optional<VMListItem> listed;
  for (const auto& vm : loading().allVMs.peek()) {
    if (vm.vmName == vmName) {
      listed = vm;
      break;
    }
  }
  const auto engine = accountContext(vmName).syncEngine;
  if (!engine) co_return result;
  std::vector<ConversationSummary> summaries;
  try {
    summaries = co_await engine->archivedConversationSummaries(vmName, 200);
  } catch (...) {
    // Has to come first in the handler: a cancellation must travel on to the caller and not be
    // turned into an empty result.
    platform::rethrowIfCancelled();
    // An unreadable cache shows no archived chats.
    platform::logCaughtFailure(homeFeedLog(), "archivedConversationSummaries");
    co_return result;
  }
  for (const auto& s : summaries) {
    // A conversation with a parent gets no row of its own.
    if (s.parentConversationID) continue;
    result.push_back(archivedChat(s, vmName, listed ? &*listed : nullptr));
  }
  co_return result;
}

// ---- Conversation-list refreshes ----

QCoro::Task<void> HomeFeedModel::refreshConversationLists(std::vector<std::string> vmNames) {
  for (const auto& name : vmNames) {
    // The list is read afresh for each name, because the awaited refresh of the previous VM gives
    // the feed time to replace it. For the same reason the address is copied out before the await.
    const auto& vms = loading().allVMs.peek();
    auto vm = std::find_if(vms.begin(), vms.end(), [&](const VMListItem& v) { return v.vmName == name; });
    if (vm == vms.end() || !vm->drevanURL) continue;
    const std::string url = *vm->drevanURL;
    const auto engine = accountContext(name).syncEngine;
    if (!engine) continue;
    try {
      platform::CancellationToken token;
      co_await tasks_.guard(engine->client()->refreshConversationList(url, name, token));
    } catch (...) {
      // Cancellation ends the whole loop, while other failures are logged and the next name
      // follows.
      platform::rethrowIfCancelled();
      // One VM's agent failing does not stop the others.
      platform::logCaughtFailure(homeFeedLog(), "refreshConversationList");
    }
  }
}

// ---- VM-creation failures ----

void HomeFeedModel::showCreateVMFailure(const std::string& hostname, const std::string& message) {
  if (actions().creatingVMNames.peek().contains(hostname)) {
    actions().creatingVMNames.mutate([&](auto& names) { names.erase(hostname); });
  }
  const auto& opened = routing().openedVMBox.value.peek();
  // Must be worked out before closeOpenedTarget, which changes the very box that opened refers to.
  const bool wasOpen = opened && opened->vmName == hostname;
  if (wasOpen) closeOpenedTarget();
  // Finished tasks are dropped before new ones are added, so the list does not grow with each
  // failure.
  std::erase_if(actions().createFailureTasks, [](const auto& task) { return task.isFinished(); });
  actions().createFailureTasks.push_back(
      tasks_.start([this]() -> QCoro::Task<void> { co_await d->reloadAfterCreateFailure(); }));
  // With no pane to close, the message appears at once; the reload started above runs on by itself
  // in either case.
  if (!wasOpen) {
    actions().createVMError.set(message);
    return;
  }
  actions().createFailureTasks.push_back(
      tasks_.start([this, message]() -> QCoro::Task<void> { co_await d->showCreateVMErrorLater(message); }));
}

QCoro::Task<void> HomeFeedModel::Private::reloadAfterCreateFailure() { co_await feed_.loadFeed(); }

QCoro::Task<void> HomeFeedModel::Private::showCreateVMErrorLater(std::string message) {
  try {
    platform::CancellationToken token;
    co_await feed_.tasks_.guard(platform::sleep(platform::seconds(kCreateFailureErrorDelaySeconds), token));
  } catch (...) {
    platform::rethrowIfCancelled();
    // Cut short: the message is shown all the same.
    platform::logCaughtFailure(homeFeedLog(), "showCreateVMErrorLater");
  }
  // Reached after the full pause and also after a pause that failed for a reason other than
  // cancellation; a cancelled task shows no message.
  feed_.actions().createVMError.set(std::move(message));
}

}  // namespace orvek
