#pragma once

// The composer card's model: the text of the field and everything that turns it into a message. It keeps the
// conversation's local draft (saved 0.3 s after the last keystroke, loaded when the row shows, moved from older keys,
// reloaded when a send lets go of it, shown as not sent when an earlier run's send of it never ended), applies the conversation model's prefill and focus requests, takes review
// blocks and send requests from diff tabs and text offered by MCP app views, sends with its guards (restoring the
// text when the send fails), runs the slash commands the composer carries out itself, and publishes the slash and
// "/model" menus through the screen's menu bridge. Widgets render it; the model holds no widget. Main thread only.
//
//   ComposerRow row({.model = model, .bucket = &bucket, .menu = &bridge, .expansion = &expansion});
//   row.appear();                      // loads the draft, applies a prefill, starts following the model
//   row.editText("hello");             // what the editor reports; saves the draft after 0.3 s
//   row.submit(false, false);          // Return in the field

#include <QtCore/QObject>
#include <QtCore/QUuid>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "App/DiffViewer/DiffComments.h"
#include "App/Composer/McpViewDrafts.h"
#include "App/Composer/SlashCommands.h"
#include "App/Composer/ChatAttachments.h"
#include "App/Conversation/ComposerScreenState.h"
#include "DrevanKit/APIError.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Observation.h"
#include "Platform/Scheduler.h"
#include "Platform/TaskScope.h"

namespace orvek {

class ChannelDeliveryState;
class ChannelStreamMirror;
class ChannelViewModel;
class LocalDraftStore;
class ReevalCounters;

class ComposerRow {
 public:
  struct Inputs {
    std::shared_ptr<ChannelViewModel> model;
    // The app's drafts store (AppServices::conversations.drafts), where the row keeps its draft and claims it for a
    // send; required. Held by the row's timers and sends, which may outlive it.
    std::shared_ptr<LocalDraftStore> drafts;
    AttachmentBucket* bucket = nullptr;
    ComposerMenuBridge* menu = nullptr;
    ComposerExpansion* expansion = nullptr;
    std::string placeholder;
    // Where diff tabs post their review blocks and send requests; none: not followed.
    platform::NotificationCenter* notifications = nullptr;
    // The app's diff send requests (AppServices::conversations.diffDraftSends), whose entry of this chat the row takes;
    // none: the row is never asked to send.
    DiffDraftSendRequests* diffDraftSends = nullptr;
    // The broker of MCP view drafts (the app's, AppServices::mcpViewDrafts); none: one of the row's own that no app
    // view reaches.
    McpViewDrafts* viewDrafts = nullptr;
    // Runs a shell command line for "!" and "/shell"; none: those texts are sent to the agent.
    std::function<void(const std::string& command)> runShellCommand;
    // Archives a chat through the window's tabs; none: through the model.
    std::function<void(const std::string& vmName, const std::string& conversationID)> archiveChat;
    // Opens a new, empty conversation for "/new"; none: "/new" is sent to the agent.
    std::function<void()> startNewConversation;
    // Whether the chat pane holding the row is shown (focus requests are consumed without focusing otherwise).
    std::function<bool()> chatShown;
    // The window's choice of the tab whose chat takes the keyboard next (a tab id string; read while observing), and
    // taking that choice up; none: the row is never chosen.
    std::function<std::optional<std::string>()> chosenChat;
    std::function<void()> takeChosenChat;
    // The tab whose page holds the row, and whether that page is the active one (read while observing); none: the
    // row stands on no page of the window's deck.
    std::optional<std::string> deckTabID;
    std::function<bool()> deckPageActive;
    // Tells MCP app views the user pressed outside them.
    std::function<void()> noteHostPress;
    // Whether this conversation owns the recorder (any phase but idle); read while observing. None: never.
    std::function<bool()> isRecordingHere;
    // Sends the conversation's recording with the field as its context; every send of the row goes here while
    // recording here.
    std::function<void()> sendRecording;
    // Where the renders of the composer's views are counted ("ComposerRow", "InputBarView"); none: not counted.
    ReevalCounters* counters = nullptr;
  };

  // The action a local slash command runs instead of a send.
  using LocalAction = std::function<void()>;

  explicit ComposerRow(Inputs inputs);
  ~ComposerRow();
  ComposerRow(const ComposerRow&) = delete;
  ComposerRow& operator=(const ComposerRow&) = delete;

  // ---- State the widgets render ----
  platform::Observed<std::string> text;
  platform::Observed<bool> isFieldFocused{false};
  // Raised each time the field should take keyboard focus (even when it already has it).
  platform::Observed<std::int64_t> focusTick{0};
  platform::Observed<bool> isSending{false};
  platform::Observed<std::optional<std::string>> sendError;
  platform::Observed<std::optional<DrevanKit::HTTPFailureDetails>> sendErrorDetails;
  platform::Observed<bool> showSendErrorDetails{false};
  platform::Observed<int> slashMenuSelectedIndex{0};
  platform::Observed<bool> slashMenuDismissed{false};
  platform::Observed<bool> viewDraftHold{false};
  // Raised when a draft ownership change may have changed whether the field is editable.
  platform::Observed<std::int64_t> ownershipTick{0};

  const Inputs& inputs() const { return inputs_; }
  ChannelViewModel& model() const { return *inputs_.model; }
  LocalDraftStore& drafts() const { return *inputs_.drafts; }
  // The parts of the model that views showing only the agent's working state read.
  const ChannelStreamMirror& stream() const;
  const ChannelDeliveryState& delivery() const;

  // ---- Life ----
  // The row shows: loads the draft, applies a prefill, registers for view drafts and starts following the model.
  void appear();
  // The row goes: withdraws its menu and its registration.
  void disappear();

  // ---- The field ----
  // The editor's report of a new text (typing, paste, undo).
  void editText(std::string newText);
  // What the editor knows about a long text without reading all of it.
  struct LongTextFacts {
    // Anything besides white space and line breaks.
    bool hasContent = true;
    // The first character that is not white space is "!" or "/".
    bool commandLike = false;
    friend bool operator==(const LongTextFacts&, const LongTextFacts&) = default;
  };
  // The editor's report of a change to a long text that does not start with "/": `text` keeps its last value and the
  // row reads the editor through `read` only when it needs the whole text (a send, the draft save 0.3 s after the last
  // change, a write of its own), so a keystroke costs the same whatever the text's length.
  void editLongText(std::function<std::string()> read, LongTextFacts facts);
  // The field's text, read from the editor first when `text` lags behind it.
  const std::string& fieldText();
  // Whether `text` lags behind the editor (changes reported through editLongText and not read since).
  bool textLags() const { return textLags_.peek(); }
  // Whether the field's text last changed through editText (the editor already shows it).
  bool textCameFromEditor() const { return textFromEditor_; }
  // The one writer of the field: dropped while a send owns the draft, unless the row is clearing it itself.
  void setLocalText(std::string newText);
  void applyDraftText(std::string newText);
  void clearMessage();
  void setFieldFocused(bool focused);
  // Asks the field for keyboard focus. A gentle request (a prefill landing) does not take focus away from another
  // control of the window.
  void requestFocus(bool gentle = false);
  bool lastFocusRequestIsGentle() const { return gentleFocus_; }

  // ---- Derived values ----
  std::string draftKey() const;
  bool draftIsEditable() const;
  std::string placeholderText() const;
  bool showsSuggestionPlaceholder() const;
  bool isRecordingHere() const { return inputs_.isRecordingHere && inputs_.isRecordingHere(); }
  bool hasViewDraftLabel() const;
  std::string viewDraftSource() const;
  bool canSend() const;
  bool canQueueAfterAgent() const;
  bool canCompactAndSend() const;
  bool showsStopButton() const;
  bool showsClearButton() const;
  std::vector<std::string> visibleQuickReplies() const;
  std::string sendHelpText() const;
  // The message of the field and the uploaded attachments.
  static std::string messageText(const std::string& fieldText, const std::vector<std::string>& uploadedPaths);

  // ---- Sending ----
  void submit(bool queue, bool compactFirst);
  void sendQuickReply(const std::string& reply);
  void cancelAgentTurn();
  LocalAction localCommandAction(const std::string& trimmed);
  void applySlashCommand(const std::string& command, bool takesArgs);

  // ---- Menus ----
  std::vector<SlashCommand> slashMatches() const;
  bool isExactSlashCommand() const;
  bool showsSlashMenu() const;
  std::vector<std::string> readyModelIDs() const;
  std::optional<ModelArgOption::Args> modelArgContext() const;
  std::vector<ModelArgOption> modelArgOptions() const;
  bool showsModelArgMenu() const;
  bool menuNavigationActive() const { return showsSlashMenu() || showsModelArgMenu(); }
  std::optional<ComposerMenuBridge::Menu> currentMenu() const;
  void moveMenuSelection(int delta);
  void chooseMenuSelection();
  void completeMenuSelection();
  void dismissMenu();
  void slashInserted();
  void applyPickedMenuItem(const std::string& id);
  void applyModelArgument(const std::string& value);

  // ---- View drafts ----
  bool isViewDraftBusy() const;
  void syncViewDraft();

  // ---- Reactions (the row calls them when what they follow changes; tests may call them directly) ----
  void applyPrefillIfNeeded();
  void insertPastedText(const std::string& inserted);
  void handleFocusRequest();
  // The window chose the chat of this row's tab: the field takes the keyboard when the row can take it.
  void handleChosenChatFocus();
  void draftOwnershipChanged();
  void sendPendingDiffDraftIfNeeded();

 private:
  void textDidChange(const std::string& newText);
  void migrateLegacyDrafts();
  void deliverDiffComment(DiffCommentDelivery* delivery);
  void resetAfterSlashCommand();
  void scheduleClearingReset();
  void startFollowing();
  void takeDeferredSendError();
  McpViewDrafts& viewDrafts() const;
  std::optional<std::string> viewDraftKey() const;
  std::string saveTextFor(const std::string& newText) const;
  void declineViewDraftIfErased(bool erased);
  void afterTextChange(bool empty, bool erased);
  void cancelDraftSave();
  void scheduleDraftSave(bool saveLocally, std::string key, std::optional<std::string> knownText);
  void saveLaggingDraft(bool saveLocally, const std::string& key);
  // Derived from the field whether or not `text` lags (registering the reader).
  bool fieldIsEmpty() const;
  bool fieldHasContent() const;
  // The text the menus look at: none while `text` lags (a lagging text never starts with "/").
  const std::string* menuText() const;

  Inputs inputs_;
  bool isClearing_ = false;
  bool gentleFocus_ = false;
  bool textFromEditor_ = false;
  bool inEdit_ = false;
  bool isRestoringAfterError_ = false;
  bool didLoadDraft_ = false;
  bool appeared_ = false;
  std::optional<std::int64_t> appliedPrefillTick_;
  std::optional<std::string> restoredLocalDraftText_;
  std::optional<QUuid> mountedComposerSession_;
  QUuid viewDraftToken_ = QUuid::createUuid();
  std::optional<std::string> registeredViewDraftKey_;
  std::shared_ptr<McpViewDrafts::Draft> filledViewDraft_;
  std::unique_ptr<McpViewDrafts> ownViewDrafts_ = std::make_unique<McpViewDrafts>();
  platform::TimerHandle pendingDraftSave_;
  std::function<std::string()> readEditorText_;
  platform::Observed<bool> textLags_{false};
  platform::Observed<LongTextFacts> laggingFacts_;
  // Whether the pending draft save reads a lagging text, with what it saves under.
  std::optional<std::pair<bool, std::string>> laggingSave_;
  // The text and key the pending timer is to save, shared with it; emptied once saved. A row that goes saves it
  // at once, so the row that comes back in its place reads it.
  std::shared_ptr<std::optional<std::pair<std::string, std::string>>> knownSave_;
  void flushDraftSave();
  platform::ScopedTimer viewDraftHoldTimer_;
  bool wasOwned_ = false;
  std::vector<platform::ScopedObserver> observers_;
  QObject anchor_;
  platform::TaskScope tasks_;
};

}  // namespace orvek
