/*
 * Turns stored conversation summaries into rows, labels and offered actions, and carries out what
 * the user picks. Rows enter through reload(), which reads the sync engine's store; refresh()
 * first has the client update from the agent and then reloads. Edits go to the agent first, and a
 * successful one ends in a reload or refresh, so the list shows stored state and not a guess. Work
 * started from the plain methods runs in the model's task scope. Failed requests put a text in the
 * shared error field, except a tag save, which returns its text to the tags sheet.
 */
#include "App/Conversation/ConversationList.h"

#include <exception>

#include "App/Conversation/ConversationTagSuggestions.h"
#include "App/Conversation/ConversationTagsSheet.h"
#include "App/Networking/API/APIClient.h"
#include "App/SignIn/DrevanKitEngine.h"
#include "App/Conversation/ConversationLog.h"
#include "DrevanKit/APIError.h"
#include "DrevanKit/DrevanClient.h"
#include "Platform/Cancellation.h"
#include "Platform/ErrorText.h"
#include "Platform/Json.h"
#include "Platform/Scheduler.h"
#include "Platform/Text.h"
#include "Platform/Failure.h"
#include "Platform/Logging.h"

namespace orvek {

namespace ConversationRowText {

// All or nothing: malformed JSON, a value that is not an array, or one element that is not a
// string gives no tags. For example ["a","b"] yields two tags, while ["a",1] yields none instead
// of just "a".
std::vector<std::string> tags(const ConversationSummary& conversation) {
  if (conversation.tagsJSON.empty()) return {};
  const auto value = platform::tryParseJson(conversation.tagsJSON);
  if (!value || !value->is_array()) return {};
  std::vector<std::string> out;
  for (const auto& element : value->get_array()) {
    if (!element.is_string()) return {};
    out.emplace_back(element.get_string().data(), element.get_string().size());
  }
  return out;
}

// A missing and an empty slug both read "Untitled". The same text seeds the rename field and is
// what rename() compares with, so confirming an unnamed conversation unchanged sends nothing.
std::string title(const ConversationSummary& conversation) {
  return conversation.slug && !conversation.slug->empty() ? *conversation.slug : "Untitled";
}

// The order of the tests is the priority: a draft keeps the draft icon even when it is open, and
// an archived conversation that is open shows as active.
Icon icon(const ConversationSummary& conversation, bool isActive) {
  if (conversation.isDraft) return Icon::draft;
  if (isActive) return Icon::active;
  if (conversation.archived) return Icon::archived;
  return Icon::plain;
}

// No default case, so a compiler that checks enum switches can point out a newly added icon; plain
// leaves the switch for the final return.
const char* symbol(Icon icon) {
  switch (icon) {
    case Icon::draft: return "square.and.pencil";
    case Icon::active: return "checkmark.circle.fill";
    case Icon::archived: return "archivebox";
    case Icon::plain: break;
  }
  return "bubble.left";
}

// An interrupted turn hides the mark just for conversations without a parent. An unread,
// interrupted sub-conversation still shows it, provided it is not open, working or archived.
bool showsUnread(const ConversationSummary& c, bool isActive) {
  const bool interruptedTopLevel = !c.parentConversationID && c.turnInterrupted;
  return c.unread && !isActive && !c.working && !c.archived && !interruptedTopLevel;
}

// A draft without text falls through to its snippet, so the draft preview is never blank.
Preview preview(const ConversationSummary& c) {
  if (c.isDraft && !c.draftText.empty()) return Preview::draft;
  if (!c.snippet.empty()) return Preview::snippet;
  return Preview::none;
}

// The first generation carries no label: 1 or less gives nothing, 2 gives "gen 2".
std::optional<std::string> generationText(const ConversationSummary& c) {
  if (c.currentGeneration <= 1) return std::nullopt;
  return "gen " + std::to_string(c.currentGeneration);
}

}  // namespace ConversationRowText

ConversationListModel::ConversationListModel(Inputs inputs) : inputs_(std::move(inputs)) {}
ConversationListModel::~ConversationListModel() = default;

platform::Instant ConversationListModel::now() const { return inputs_.clock->nowWall(); }

// Finds the open conversation among the loaded rows and skips drafts. isActive() compares ids
// alone, so an open draft is active there but yields nothing here; an id absent from the loaded
// rows yields nothing either.
std::optional<ConversationSummary> ConversationListModel::activeConversation() const {
  if (!inputs_.activeConversationID) return std::nullopt;
  for (const auto& c : conversations.get()) {
    if (c.conversationID == *inputs_.activeConversationID && !c.isDraft) return c;
  }
  return std::nullopt;
}

bool ConversationListModel::isActive(const ConversationSummary& row) const {
  return inputs_.activeConversationID && row.conversationID == *inputs_.activeConversationID;
}

// Rename depends on a loaded, non-draft row and an agent URL, while compact and archive need just
// the active id. With an id set but no rows loaded yet, the result is New, Compact and Archive.
std::vector<ConversationListModel::ActionRow> ConversationListModel::actionRows() const {
  std::vector<ActionRow> rows;
  rows.push_back({ActionKind::newConversation, "conversation-list-new", "New Conversation", "square.and.pencil"});
  if (activeConversation() && inputs_.drevanURL) {
    rows.push_back({ActionKind::renameActive, "conversation-list-rename-active", "Rename Conversation", "pencil"});
  }
  if (inputs_.activeConversationID) {
    rows.push_back({ActionKind::compact, "distill-new-generation", "Compact Conversation",
                    "arrow.down.right.and.arrow.up.left"});
    rows.push_back(
        {ActionKind::archiveActive, "archive-active-conversation", "Archive This Conversation", "archivebox", true});
  }
  return rows;
}

// The archived test comes before the active one, so an archived conversation can be unarchived
// even while open. An open one that is not archived gets no swipe action here; archiving it goes
// through the archiveActive row instead.
std::optional<ConversationListModel::RowAction> ConversationListModel::trailingAction(
    const ConversationSummary& row) const {
  const auto& id = row.conversationID;
  if (row.isDraft) return RowAction{RowActionKind::deleteDraft, "draft-delete", "Delete", "trash", Tint::destructive};
  if (row.archived) {
    return RowAction{RowActionKind::unarchive, "conversation-list-unarchive-" + id, "Unarchive", "tray.and.arrow.up",
                     Tint::blue};
  }
  if (isActive(row)) return std::nullopt;
  return RowAction{RowActionKind::archive, "conversation-list-archive-" + id, "Archive", "archivebox",
                   Tint::destructive};
}

// Tags are offered for drafts too, but renaming needs a conversation that is not a draft and an
// agent URL.
std::vector<ConversationListModel::RowAction> ConversationListModel::leadingActions(
    const ConversationSummary& row) const {
  const auto& id = row.conversationID;
  std::vector<RowAction> out;
  out.push_back({RowActionKind::editTags, "conversation-list-edit-tags-" + id, "Tags", "tag", Tint::indigo});
  if (!row.isDraft && inputs_.drevanURL) {
    out.push_back({RowActionKind::rename, "conversation-list-swipe-rename-" + id, "Rename", "pencil", Tint::orange});
  }
  return out;
}

std::vector<ConversationListModel::RowAction> ConversationListModel::menuActions(
    const ConversationSummary& row) const {
  std::vector<RowAction> out;
  if (!row.isDraft && inputs_.drevanURL) {
    out.push_back({RowActionKind::rename, "conversation-list-rename-" + row.conversationID, "Rename…", "pencil"});
  }
  out.push_back({RowActionKind::editTags, "conversation-tags-edit", "Tags…", "tag"});
  if (row.isDraft) {
    out.push_back({RowActionKind::deleteDraft, "draft-delete-menu", "Delete Draft", "trash", Tint::destructive});
  }
  return out;
}

// While a refresh runs, an empty list does not count as empty, since rows may still arrive.
bool ConversationListModel::showsEmptyState() const { return conversations.get().empty() && !isRefreshing.get(); }

// The callback runs before the list is marked dismissed, and a missing callback still dismisses.
void ConversationListModel::finish(const std::function<void()>& callback) {
  if (callback) callback();
  dismissed.set(true);
}

void ConversationListModel::start() {
  tasks_.start([this]() -> QCoro::Task<void> { co_await initialLoad(); });
}

void ConversationListModel::select(const ConversationSummary& row) {
  if (inputs_.onSelect) inputs_.onSelect(row.conversationID, row.isDraft);
  dismissed.set(true);
}

// Renaming is the one choice that keeps the list open. It looks the active conversation up again
// because a reload may have dropped that row since the actions were built; in that case nothing
// happens.
void ConversationListModel::performAction(ActionKind kind) {
  switch (kind) {
    case ActionKind::newConversation: finish(inputs_.onNew); break;
    case ActionKind::renameActive:
      if (const auto active = activeConversation()) beginRename(*active);
      break;
    case ActionKind::compact: finish(inputs_.onDistillNewGeneration); break;
    case ActionKind::archiveActive: finish(inputs_.onArchiveActive); break;
  }
}

// The row is captured by value, so a reload that replaces the list cannot change what a running
// task works on. Tags and rename only open their editor here; their requests start later, from
// saveTags() and commitRename().
void ConversationListModel::perform(RowActionKind kind, const ConversationSummary& row) {
  switch (kind) {
    case RowActionKind::deleteDraft:
      tasks_.start([this, row]() -> QCoro::Task<void> { co_await deleteDraft(row); });
      break;
    case RowActionKind::unarchive:
      tasks_.start([this, row]() -> QCoro::Task<void> { co_await unarchive(row); });
      break;
    case RowActionKind::archive:
      tasks_.start([this, row]() -> QCoro::Task<void> { co_await archive(row); });
      break;
    case RowActionKind::editTags: editingTags.set(row); break;
    case RowActionKind::rename: beginRename(row); break;
  }
}

void ConversationListModel::startRefresh() {
  tasks_.start([this]() -> QCoro::Task<void> { co_await refresh(); });
}

// The text is set before the row, so whatever reacts to renaming finds the field already filled.
void ConversationListModel::beginRename(const ConversationSummary& row) {
  renameText.set(ConversationRowText::title(row));
  renaming.set(row);
}

void ConversationListModel::setRenameText(std::string text) { renameText.set(std::move(text)); }

// Takes the row and clears it before starting the task, so a second commit finds no row and sends
// nothing. The text stays in renameText, where rename() reads it.
void ConversationListModel::commitRename() {
  const auto row = renaming.peek();
  renaming.set(std::nullopt);
  if (!row) return;
  tasks_.start([this, row = *row]() -> QCoro::Task<void> { co_await rename(row); });
}

void ConversationListModel::cancelRename() { renaming.set(std::nullopt); }

void ConversationListModel::closeTags() { editingTags.set(std::nullopt); }

// Failures pass to the caller, leaving the previous rows in place. Rows are set before loaded, so
// a reader that sees loaded also sees them; without a sync engine neither changes.
QCoro::Task<void> ConversationListModel::reload() {
  if (!inputs_.syncEngine) co_return;
  auto rows = co_await tasks_.guard(inputs_.syncEngine->conversationSummaries(inputs_.vmName, kLimit));
  conversations.set(std::move(rows));
  loaded.set(true);
}

// Stored rows go up first, so the list has content before the agent answers.
QCoro::Task<void> ConversationListModel::initialLoad() {
  co_await reload();
  co_await refresh();
}

QCoro::Task<void> ConversationListModel::refresh() {
  if (!inputs_.drevanURL || !inputs_.syncEngine) co_return;
  // Refreshes may overlap (a rename's refresh during a pull); the spinner stays until the last one ends.
  ++refreshesRunning_;
  isRefreshing.set(true);
  // Carried out of the handler so that a failed and a successful fetch both run on to the counter
  // below. Cancellation is rethrown and never becomes an error text.
  std::exception_ptr failure;
  try {
    co_await tasks_.guard(inputs_.syncEngine->client()->refreshConversationList(*inputs_.drevanURL, inputs_.vmName));
  } catch (...) {
    platform::rethrowIfCancelled();
    failure = std::current_exception();
  }
  if (failure) {
    error.set("Couldn't load conversations: " + platform::errorText(failure));
  } else {
    // A successful fetch clears whatever message an earlier action left. If the reload after it
    // fails, that is just logged and the old rows stay.
    error.set(std::nullopt);
    try {
      co_await reload();
    } catch (...) {
      platform::rethrowIfCancelled();
      platform::logCaughtFailure(conversationLog(), "reloadConversationList");
    }
  }
  if (--refreshesRunning_ == 0) isRefreshing.set(false);
}

// The trimmed name is copied before the first await, so later typing cannot alter the request. "
// Plan  " is sent as "Plan"; a blank or unchanged name ends quietly.
QCoro::Task<void> ConversationListModel::rename(ConversationSummary row) {
  const std::string name(platform::trimmed(renameText.peek()));
  if (!inputs_.drevanURL || name.empty() || !inputs_.api) co_return;
  if (name == ConversationRowText::title(row)) co_return;
  try {
    co_await tasks_.guard(inputs_.api->renameConversation(*inputs_.drevanURL, row.conversationID, name));
  } catch (const DrevanKit::APIError& e) {
    // An agent lacking the rename endpoint gets its own text naming the VM, because trying again
    // helps only after an upgrade.
    if (e.kind() == DrevanKit::APIError::Kind::drevanEndpointMissing) {
      error.set("Drevan on " + inputs_.vmName + " is too old to rename conversations. Upgrade it and try again.");
    } else {
      error.set("Couldn't rename: " + platform::errorText(e));
    }
    co_return;
  } catch (...) {
    platform::rethrowIfCancelled();
    error.set("Couldn't rename: " + platform::errorText(std::current_exception()));
    co_return;
  }
  // A full refresh, not just a reload: nothing here writes the new name to the local store, so it
  // has to be fetched from the agent.
  co_await refresh();
}

// The agent is asked first, then the local store is updated, then the rows are read again. A
// refused request returns before the local write, so the row keeps its state.
QCoro::Task<void> ConversationListModel::setArchived(ConversationSummary row, bool archived) {
  if (!inputs_.drevanURL || !inputs_.api) co_return;
  try {
    if (archived) {
      co_await tasks_.guard(inputs_.api->archiveConversation(*inputs_.drevanURL, row.conversationID));
    } else {
      co_await tasks_.guard(inputs_.api->unarchiveConversation(*inputs_.drevanURL, row.conversationID));
    }
  } catch (...) {
    platform::rethrowIfCancelled();
    error.set((archived ? "Couldn't archive: " : "Couldn't unarchive: ") +
              platform::errorText(std::current_exception()));
    co_return;
  }
  if (inputs_.syncEngine) {
    co_await tasks_.guard(inputs_.syncEngine->client()->setArchived(archived, row.conversationID, inputs_.vmName));
  }
  co_await reload();
}

QCoro::Task<void> ConversationListModel::archive(ConversationSummary row) { co_await setArchived(std::move(row), true); }

QCoro::Task<void> ConversationListModel::unarchive(ConversationSummary row) {
  co_await setArchived(std::move(row), false);
}

QCoro::Task<void> ConversationListModel::deleteDraft(ConversationSummary row) {
  if (!inputs_.drevanURL || !inputs_.syncEngine) co_return;
  try {
    // The agent deletes it first; the cache row goes only after that succeeded.
    co_await tasks_.guard(
        inputs_.syncEngine->client()->deleteConversation(*inputs_.drevanURL, row.conversationID, inputs_.vmName));
  } catch (...) {
    platform::rethrowIfCancelled();
    error.set("Couldn't delete draft: " + platform::errorText(std::current_exception()));
    co_return;
  }
  error.set(std::nullopt);
  co_await reload();
}

// Returns nothing on success and the text to show on failure, so the sheet that asked can report
// it; the list's own error field is touched only to clear it.
QCoro::Task<std::optional<std::string>> ConversationListModel::saveTags(std::vector<std::string> tags,
                                                                        ConversationSummary row) {
  if (!inputs_.drevanURL) co_return std::string("This VM has no Drevan URL.");
  if (!inputs_.api) co_return std::string("Couldn't update tags: ") + "unknown error";
  DrevanWire::Conversation updated;
  try {
    updated = co_await tasks_.guard(
        inputs_.api->setConversationTags(*inputs_.drevanURL, row.conversationID, std::move(tags)));
  } catch (...) {
    platform::rethrowIfCancelled();
    co_return "Couldn't update tags: " + platform::errorText(std::current_exception());
  }
  // Stores the tags from the agent's reply, not the ones sent, so the local copy follows whatever
  // the agent accepted.
  if (inputs_.syncEngine) {
    co_await tasks_.guard(
        inputs_.syncEngine->client()->setLocalTags(updated.tags.value_or(""), row.conversationID, inputs_.vmName));
  }
  error.set(std::nullopt);
  co_await reload();
  co_return std::nullopt;
}

// The suggestions are a snapshot with one tag list per loaded row, this row included; later
// reloads do not reach an open sheet.
std::shared_ptr<ConversationTagsSheet> ConversationListModel::tagsSheet(const ConversationSummary& row) {
  ConversationTagSuggestions::Corpus corpus;
  for (const auto& c : conversations.peek()) corpus.push_back(ConversationRowText::tags(c));
  // The callback below holds a bare pointer to the model, so this scope reference must be tested
  // before saveTags() is called through it.
  const auto scope = tasks_.ref();
  return std::make_shared<ConversationTagsSheet>(
      ConversationRowText::title(row), ConversationRowText::tags(row), std::move(corpus),
      [this, scope, row](std::vector<std::string> tags) -> QCoro::Task<std::optional<std::string>> {
        // The sheet may outlive the list by a moment; once the list is gone a save reports nothing to it.
        if (!scope.isActive()) co_return std::string("Couldn't update tags: ") + "unknown error";
        co_return co_await scope.guard(saveTags(std::move(tags), row));
      });
}

}  // namespace orvek
