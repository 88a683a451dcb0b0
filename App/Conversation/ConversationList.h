#pragma once

// The model of the sheet that lists one VM's top-level conversations: switch to one, start a new one, rename, edit
// tags, archive and unarchive, delete drafts; its first rows act on the conversation open behind the sheet. What it
// shows comes from the account's cache; every change goes to the VM's agent first and reaches the cache only after
// the agent accepted it. The list is a snapshot: it reloads after its own operations and refreshes, not on cache
// changes.
//
//   auto list = std::make_shared<ConversationListModel>(inputs);
//   list->start();                          // cache read, then a refresh from the agent
//   list->perform(RowActionKind::archive, row);
//   list->dismissed                         // rises when a callback was made; the host closes the sheet
//
// Main thread only; the widget (ConversationListView) renders from the observed fields and calls back.

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/Networking/API/ConversationValues.h"
#include "Platform/Instant.h"
#include "Platform/Observation.h"
#include "Platform/TaskScope.h"

namespace platform {
class Scheduler;
}

namespace orvek {

class APIClient;
class ConversationTagsSheet;
class DrevanKitEngine;

// What one conversation row shows, derived from its summary.
namespace ConversationRowText {

enum class Icon { draft, active, archived, plain };
enum class Preview { none, draft, snippet };

// The tags of a summary's tag text: only a JSON array of strings counts; anything else gives none.
std::vector<std::string> tags(const ConversationSummary& conversation);
// The slug, or "Untitled" without one.
std::string title(const ConversationSummary& conversation);
Icon icon(const ConversationSummary& conversation, bool isActive);
// The icon's symbol name ("square.and.pencil", "checkmark.circle.fill", "archivebox", "bubble.left").
const char* symbol(Icon icon);
// Unread, and neither open, working, archived nor a top-level conversation whose last turn was interrupted.
bool showsUnread(const ConversationSummary& conversation, bool isActive);
Preview preview(const ConversationSummary& conversation);
// "gen N" above the first generation.
std::optional<std::string> generationText(const ConversationSummary& conversation);

}  // namespace ConversationRowText

class ConversationListModel {
 public:
  struct Inputs {
    std::string vmName;
    std::optional<std::string> drevanURL;  // absent: the agent is not reachable; changes do nothing
    std::shared_ptr<const APIClient> api;
    std::shared_ptr<DrevanKitEngine> syncEngine;
    // The app's clock, the rows' ages are told by; required.
    platform::Scheduler* clock = nullptr;
    std::optional<std::string> activeConversationID;
    std::function<void(const std::string& conversationID, bool isDraft)> onSelect;
    std::function<void()> onNew;
    std::function<void()> onArchiveActive;
    std::function<void()> onDistillNewGeneration;
  };

  // The rows above the list.
  enum class ActionKind { newConversation, renameActive, compact, archiveActive };
  struct ActionRow {
    ActionKind kind;
    std::string id;
    std::string title;
    std::string symbol;
    bool destructive = false;
    friend bool operator==(const ActionRow&, const ActionRow&) = default;
  };

  // The actions of one conversation row: its trailing and leading buttons (hover buttons in the widget) and its
  // context menu. The ids are the row's automation names.
  enum class RowActionKind { deleteDraft, unarchive, archive, editTags, rename };
  enum class Tint { destructive, blue, indigo, orange, plain };
  struct RowAction {
    RowActionKind kind;
    std::string id;
    std::string title;
    std::string symbol;
    Tint tint = Tint::plain;
    friend bool operator==(const RowAction&, const RowAction&) = default;
  };

  static constexpr std::int64_t kLimit = 200;

  explicit ConversationListModel(Inputs inputs);
  ~ConversationListModel();
  ConversationListModel(const ConversationListModel&) = delete;
  ConversationListModel& operator=(const ConversationListModel&) = delete;

  const Inputs& inputs() const { return inputs_; }

  // ---- State ----
  platform::Observed<std::vector<ConversationSummary>> conversations;
  platform::Observed<bool> isRefreshing{false};  // while any refresh runs
  platform::Observed<std::optional<std::string>> error;
  platform::Observed<std::optional<ConversationSummary>> editingTags;
  platform::Observed<std::optional<ConversationSummary>> renaming;
  platform::Observed<std::string> renameText;
  platform::Observed<bool> loaded{false};     // the first cache read returned
  platform::Observed<bool> dismissed{false};  // a callback was made: the sheet closes

  // ---- Derived ----
  std::optional<ConversationSummary> activeConversation() const;
  std::vector<ActionRow> actionRows() const;
  bool isActive(const ConversationSummary& row) const;
  std::optional<RowAction> trailingAction(const ConversationSummary& row) const;
  std::vector<RowAction> leadingActions(const ConversationSummary& row) const;
  std::vector<RowAction> menuActions(const ConversationSummary& row) const;
  // "No Conversations" shows once the list is empty and no refresh runs.
  bool showsEmptyState() const;
  // The time rows measure their age against.
  platform::Instant now() const;

  // ---- Actions (each started as a task of the model; the awaitable forms are for tests) ----
  void start();
  void select(const ConversationSummary& row);
  void performAction(ActionKind kind);
  void perform(RowActionKind kind, const ConversationSummary& row);
  void startRefresh();
  void beginRename(const ConversationSummary& row);
  void setRenameText(std::string text);
  // The rename alert's Rename button; closing the alert any way clears `renaming`.
  void commitRename();
  void cancelRename();
  void closeTags();

  QCoro::Task<void> initialLoad();
  QCoro::Task<void> refresh();
  QCoro::Task<void> rename(ConversationSummary row);
  QCoro::Task<void> archive(ConversationSummary row);
  QCoro::Task<void> unarchive(ConversationSummary row);
  QCoro::Task<void> deleteDraft(ConversationSummary row);
  // Answers nothing when saved, else the message the tags sheet shows.
  QCoro::Task<std::optional<std::string>> saveTags(std::vector<std::string> tags, ConversationSummary row);

  // The tags sheet of a row: its title, its decoded tags, the corpus of every listed row's tags, and a save that
  // goes to the agent, then the cache.
  std::shared_ptr<ConversationTagsSheet> tagsSheet(const ConversationSummary& row);

 private:
  QCoro::Task<void> reload();
  QCoro::Task<void> setArchived(ConversationSummary row, bool archived);
  void finish(const std::function<void()>& callback);

  Inputs inputs_;
  int refreshesRunning_ = 0;
  platform::TaskScope tasks_;  // last: ends first
};

}  // namespace orvek
