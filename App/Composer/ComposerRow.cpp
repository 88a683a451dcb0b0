/*
 * Runs the message field of one chat: it keeps the text and its stored draft in step, derives what
 * the buttons and menus show, and turns a submit into a local command or a message to the model.
 * Text changes pass through setLocalText, textDidChange and afterTextChange, except long text,
 * which the editor reports as a reader and a few facts and which fieldText reads on demand. appear
 * loads the draft and starts following model values; disappear writes out a waiting save. A submit
 * claims the draft in the shared store, and while the claim stands edits are refused, so the flags
 * around clearing and restoring depend on their order.
 */
#include "App/Composer/ComposerRow.h"

#include <QtCore/QString>

#include <algorithm>
#include <cctype>
#include <exception>

#include "App/Composer/ComposerRecordingSend.h"
#include "App/Conversation/ChannelViewModel.h"
#include "App/Conversation/LocalDraftStore.h"
#include "AppCore/Git/DiffReviewDrafts.h"
#include "Platform/Cancellation.h"
#include "Platform/MainQueue.h"
#include "Platform/Widgets/ObservationWidgets.h"
#include "Platform/Failure.h"
#include "Platform/Logging.h"

namespace orvek {

namespace {

// The delay restarts with each text change, because textDidChange and editLongText both cancel the
// waiting save before they schedule the next one.
constexpr double kDraftSaveDelaySeconds = 0.3;
constexpr double kViewDraftHoldSeconds = 0.6;
// Why a message left from a send that never ended is shown as not sent (after "Failed to send: ").
constexpr std::string_view kUnsentMessageError = "The app closed before this message went out.";

bool isBlank(QChar c) { return c.isSpace(); }

// Trimmed of white space and line breaks at both ends.
std::string trimmed(const std::string& text) { return QString::fromStdString(text).trimmed().toStdString(); }

// Trimmed of spaces and tabs only.
std::string trimmedSpacesAndTabs(const std::string& text) {
  std::size_t start = 0;
  std::size_t end = text.size();
  while (start < end && (text[start] == ' ' || text[start] == '\t')) ++start;
  while (end > start && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  return text.substr(start, end - start);
}

// Whether the text holds anything besides white space and line breaks; stops at the first such character.
bool hasContent(const std::string& text) {
  // Works on UTF-8 bytes so that a long text with an early visible character is settled without
  // converting the whole string. ASCII bytes are judged directly; other characters go through
  // QString, which also knows Unicode spaces.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (!std::isspace(c)) return true;
      continue;
    }
    std::size_t end = i + 1;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    if (!QString::fromUtf8(text.data() + i, static_cast<qsizetype>(end - i)).trimmed().isEmpty()) return true;
    // Steps to the last byte of the character just checked; the loop's own increment then lands on
    // the next lead byte. A three-byte space at index 4 has end 7, so i becomes 6 and the loop
    // goes on at 7.
    i = end - 1;
  }
  return false;
}

// The first character that is not a space or a tab, or 0.
char firstNonSpaceOrTab(const std::string& text) {
  for (const char c : text) {
    if (c != ' ' && c != '\t') return c;
  }
  return 0;
}

bool startsWith(const std::string& text, std::string_view prefix) {
  return text.size() >= prefix.size() && std::string_view(text).substr(0, prefix.size()) == prefix;
}

// Calls `changed` one main-queue turn after the value `read` gives changes (never for the first value).
template <typename T>
void follow(QObject* anchor, std::function<T()> read, std::function<void(const T&)> changed) {
  // Held through a shared pointer because the observing closure is run again and again and may be
  // copied, while the last value must stay one and the same.
  auto last = std::make_shared<std::optional<T>>();
  platform::observeRendering(anchor, [read = std::move(read), changed = std::move(changed), last] {
    T value = read();
    if (!last->has_value()) {
      *last = std::move(value);
      return;
    }
    // An observation can run again although the result is the same, for example when another input
    // of `read` changed. The new value is stored before the callback, so a run caused by the
    // callback compares with the current value.
    if (**last == value) return;
    *last = value;
    changed(value);
  });
}

struct UploadedAttachments {
  std::vector<std::string> paths;
  std::set<QUuid> ids;
  bool uploading = false;
};

// Takes one snapshot of the attachments. submit later removes just these ids, so an attachment
// added while the message is on its way stays in the bucket. A null bucket counts as no
// attachments and no upload.
UploadedAttachments collect(const AttachmentBucket* bucket) {
  UploadedAttachments out;
  if (!bucket) return out;
  for (const auto& item : bucket->items.peek()) out.ids.insert(item->id);
  out.uploading = bucket->isUploading();
  out.paths = bucket->uploadedPaths();
  return out;
}

}  // namespace

ComposerRow::ComposerRow(Inputs inputs) : inputs_(std::move(inputs)) {}

const ChannelStreamMirror& ComposerRow::stream() const { return inputs_.model->stream(); }

const ChannelDeliveryState& ComposerRow::delivery() const { return inputs_.model->delivery(); }

// The order matters: the flush may have to read the editor's lagging text through this object,
// disappear needs the registrations still in place, and ending the tasks last stops bound
// callbacks from reaching a destroyed row.
ComposerRow::~ComposerRow() {
  // A draft still waiting for its save is saved now rather than lost.
  flushDraftSave();
  if (appeared_) disappear();
  tasks_.end();
}

// Falls back to the row's own store when the host passes none, so callers need no null check.
McpViewDrafts& ComposerRow::viewDrafts() const {
  return inputs_.viewDrafts ? *inputs_.viewDrafts : *ownViewDrafts_;
}

// ---- Derived values ----

std::string ComposerRow::draftKey() const {
  // The key depends on the machine, the conversation and the two draft scopes, so it can change
  // during the row's life. Code that acts later keeps the key it started with instead of asking
  // again.
  const auto& m = model();
  return LocalDraftStore::draftKey(m.selection().vmName, m.selection().conversationID().get(), m.composer().newChatDraftScope.get(), m.composer().draftScope.get());
}

bool ComposerRow::draftIsEditable() const {
  // Read for its side effect: whoever evaluates this while rendering is run again when the tick
  // rises. submit and draftOwnershipChanged raise it whenever a claim is taken or given back.
  ownershipTick.get();
  return !drafts().isClaimed(draftKey());
}

std::string ComposerRow::placeholderText() const {
  if (isRecordingHere()) return kRecordingContextPlaceholder;
  // The dereference relies on showsSuggestionPlaceholder having just found a value.
  if (showsSuggestionPlaceholder()) return *model().sideData().composerSuggestion.get();
  return inputs_.placeholder;
}

bool ComposerRow::showsSuggestionPlaceholder() const {
  if (isRecordingHere()) return false;
  const bool bucketEmpty = !inputs_.bucket || inputs_.bucket->items.get().empty();
  return bucketEmpty && model().sideData().composerSuggestion.get().has_value();
}

// Names an offer's place as url, bar, conversation id. Without either part there is no key, so a
// chat that has no conversation id yet registers no composer for offers.
std::optional<std::string> ComposerRow::viewDraftKey() const {
  const auto& url = model().drevanURL.get();
  const auto& id = model().selection().conversationID().get();
  if (!url || !id) return std::nullopt;
  return *url + "|" + *id;
}

bool ComposerRow::hasViewDraftLabel() const { return viewDrafts().draft(viewDraftKey()) != nullptr; }

std::string ComposerRow::viewDraftSource() const {
  const auto draft = viewDrafts().draft(viewDraftKey());
  return draft ? draft->source : std::string();
}

// Decides whether sending is offered. White space alone is not enough, but uploaded attachments
// without text are. A fresh offer from an app blocks it until viewDraftHold falls.
bool ComposerRow::canSend() const {
  if (inputs_.bucket && inputs_.bucket->isUploading()) return false;
  if (isSending.get() || !draftIsEditable()) return false;
  const auto uploaded = collect(inputs_.bucket);
  return (fieldHasContent() || !uploaded.paths.empty()) && !viewDraftHold.get();
}

bool ComposerRow::canQueueAfterAgent() const {
  return canSend() && model().selection().conversationID().get().has_value() && model().stream().isWorking().get();
}

bool ComposerRow::canCompactAndSend() const {
  return canSend() && model().selection().conversationID().get().has_value() && !model().sideData().isDistilling.get();
}

// Stop takes the place of send just when there is nothing to send: with any text or attachment in
// the row the method gives false, even while the agent works.
bool ComposerRow::showsStopButton() const {
  const bool bucketEmpty = !inputs_.bucket || inputs_.bucket->items.get().empty();
  return fieldIsEmpty() && bucketEmpty &&
         (model().stream().isWorking().get() || isSending.get() || model().delivery().isCancelling.get());
}

bool ComposerRow::showsClearButton() const {
  return isFieldFocused.get() && !fieldIsEmpty() && !isSending.get() && draftIsEditable();
}

// Replies show only over an empty, editable, idle composer. sendQuickReply asks this method again,
// so a press that arrives after the state changed does nothing.
std::vector<std::string> ComposerRow::visibleQuickReplies() const {
  const auto& replies = model().sideData().composerQuickReplies.get();
  const bool bucketEmpty = !inputs_.bucket || inputs_.bucket->items.get().empty();
  if (replies.empty() || !fieldIsEmpty() || !bucketEmpty || isSending.get() || !draftIsEditable() ||
      viewDraftHold.get() || isRecordingHere()) {
    return {};
  }
  return replies;
}

std::string ComposerRow::sendHelpText() const {
  return model().stream().isWorking().get() ? "Send — queues until Drevan is done (↩)" : "Send (↩)";
}

std::string ComposerRow::messageText(const std::string& fieldText, const std::vector<std::string>& uploadedPaths) {
  const std::string body = trimmed(fieldText);
  std::string paths;
  for (const auto& path : uploadedPaths) {
    if (!paths.empty()) paths += ' ';
    paths += "[" + path + "]";
  }
  if (paths.empty()) return body;
  if (body.empty()) return paths;
  return body + "\n\n" + paths;
}

// ---- Life ----

void ComposerRow::appear() {
  if (appeared_) return;
  appeared_ = true;
  // First handler: the draft.
  if (!didLoadDraft_) {
    // Set once for the life of the object, so a row that disappears and appears again keeps its
    // text instead of loading the draft over it. The diff handlers also wait for this flag.
    didLoadDraft_ = true;
    migrateLegacyDrafts();
    if (fieldText().empty()) {
      const std::string key = draftKey();
      if (auto stored = drafts().load(key)) {
        // A message whose send the app never saw end (it was killed meanwhile) comes back as a failed send does: in
        // the field, said not to have been sent, for the send button to send again. Loading it settles nothing:
        // the mark stays with the draft until its text changes, is cleared or is sent.
        if (!stored->empty() && drafts().isUnsent(key)) {
          // Must be set before setLocalText below: the text change would otherwise clear the error
          // as if the user had started typing. afterTextChange uses the flag up.
          isRestoringAfterError_ = true;
          sendError.set(std::string(kUnsentMessageError));
        }
        // Tells textDidChange that this change is the stored draft itself coming back, so it is
        // not written to the store again.
        restoredLocalDraftText_ = *stored;
        setLocalText(*stored);
      }
    }
    applyPrefillIfNeeded();
    // Posted rather than called, so the rest of appear is done before a send can start. Binding to
    // the row's tasks drops the call when the row goes first.
    platform::postToMain(tasks_.bind([this] { sendPendingDiffDraftIfNeeded(); }));
    if (model().composer().autoFocusOnNew.peek() && !model().selection().conversationID().peek()) {
      platform::postToMain(tasks_.bind([this] { requestFocus(); }));
    }
  }
  // Second handler: the session.
  mountedComposerSession_ = model().composer().composerSessionID.peek();
  handleFocusRequest();
  handleChosenChatFocus();
  // The starting point for draftOwnershipChanged, which acts on the step from claimed to released
  // and not on the mere absence of a claim.
  wasOwned_ = !draftIsEditable();
  takeDeferredSendError();
  startFollowing();
  syncViewDraft();
}

void ComposerRow::disappear() {
  if (!appeared_) return;
  appeared_ = false;
  // The row shown next for this conversation reads the draft: what was typed just before is in it.
  flushDraftSave();
  observers_.clear();
  if (inputs_.menu) inputs_.menu->menu.set(std::nullopt);
  if (registeredViewDraftKey_) {
    // The token names this row, so what is removed is its own registration under the key it
    // registered with, even if viewDraftKey gives something else by now.
    viewDrafts().unregisterComposer(*registeredViewDraftKey_, viewDraftToken_);
    registeredViewDraftKey_.reset();
  }
}

// Connects the outside values to their handlers. follow does not report the value it reads first,
// so what was already waiting has to be taken by direct calls, as appear does with
// takeDeferredSendError.
void ComposerRow::startFollowing() {
  auto* anchor = &anchor_;
  const auto model = inputs_.model;
  follow<std::int64_t>(anchor, [model] { return model->composer().composerPrefillTick.get(); },
                       [this](const std::int64_t&) { applyPrefillIfNeeded(); });
  follow<std::int64_t>(anchor, [model] { return model->composer().focusComposerRequest.get(); },
                       [this](const std::int64_t&) { handleFocusRequest(); });
  if (inputs_.chosenChat) {
    follow<std::optional<std::string>>(anchor, inputs_.chosenChat,
                                       [this](const std::optional<std::string>&) { handleChosenChatFocus(); });
  }
  if (inputs_.deckPageActive) {
    follow<bool>(anchor, inputs_.deckPageActive, [this](const bool& active) {
      if (active) handleChosenChatFocus();
    });
  }
  // Reads the owners' observable map instead of isClaimed so that a claim made elsewhere is
  // noticed too. The answer can also change because draftKey itself changed.
  follow<bool>(
      anchor,
      [this] {
        const auto& owners = drafts().submissionOwners().revisions.get();
        return owners.contains(draftKey());
      },
      [this](const bool&) { draftOwnershipChanged(); });
  // Follows the offer's id, so a new offer under the same key is seen as a change; the separate
  // key observation below covers a move to another conversation.
  follow<std::optional<int>>(
      anchor,
      [this] {
        const auto draft = viewDrafts().draft(viewDraftKey());
        return draft ? std::optional<int>(draft->id) : std::nullopt;
      },
      [this](const std::optional<int>&) { syncViewDraft(); });
  follow<std::optional<std::string>>(anchor, [this] { return viewDraftKey(); },
                                     [this](const std::optional<std::string>&) { syncViewDraft(); });
  follow<std::map<QUuid, std::string>>(anchor, [model] { return model->composer().deferredSendErrors.get(); },
                                       [this](const std::map<QUuid, std::string>&) { takeDeferredSendError(); });
  // The menu: published now and whenever it changes.
  if (inputs_.menu) {
    platform::observeRendering(anchor, [this] { inputs_.menu->menu.set(currentMenu()); });
    follow<std::optional<std::string>>(anchor, [this] { return inputs_.menu->picked.get(); },
                                       [this](const std::optional<std::string>& id) {
                                         if (!id) return;
                                         // Emptied before the item is applied: picking the same id
                                         // a second time is then a change again. The emptying
                                         // itself comes back here as nullopt and is ignored above.
                                         inputs_.menu->picked.set(std::nullopt);
                                         applyPickedMenuItem(*id);
                                       });
  }
  if (inputs_.notifications) {
    auto& center = *inputs_.notifications;
    observers_.emplace_back(center, center.addObserver(kDiffCommentDeliveryNotification, nullptr,
                                                       platform::DeliveryQueue::main,
                                                       tasks_.bind([this](const platform::Notification& n) {
                                                         // The notification carries a pointer to the sender's
                                                         // record, and the handler must write its `delivered`
                                                         // flag, hence the cast away from const.
                                                         deliverDiffComment(static_cast<DiffCommentDelivery*>(
                                                             const_cast<void*>(n.object)));
                                                       })));
    observers_.emplace_back(center, center.addObserver(kDiffDraftSendNotification, nullptr,
                                                       platform::DeliveryQueue::main,
                                                       tasks_.bind([this](const platform::Notification&) {
                                                         sendPendingDiffDraftIfNeeded();
                                                       })));
  }
}

void ComposerRow::takeDeferredSendError() {
  if (!mountedComposerSession_) return;
  const QUuid session = *mountedComposerSession_;
  auto& errors = model().composer().deferredSendErrors;
  const auto it = errors.peek().find(session);
  if (it == errors.peek().end()) return;
  // Copied out before the erase, since the iterator and the string it points to do not outlive the
  // map entry.
  const std::string error = it->second;
  errors.mutate([&](auto& map) { map.erase(session); });
  isRestoringAfterError_ = true;
  sendError.set(error);
}

void ComposerRow::migrateLegacyDrafts() {
  auto& m = model();
  // A composer with an explicit draft scope takes no part in this. For the others the text under
  // the older key forms is moved to the key now in use.
  if (m.composer().draftScope.peek()) return;
  const std::string key = draftKey();
  drafts().move("drevan.draft." + m.selection().vmName, key);
  if (!m.selection().conversationID().peek() && m.composer().newChatDraftScope.peek()) {
    drafts().move("drevan.draft." + m.selection().vmName + ".new.0", key);
  }
}

// ---- The field ----

void ComposerRow::editText(std::string newText) {
  // Marks the change as coming from the editor. setLocalText hands the mark on to textFromEditor_,
  // but it may return before that, so the mark is taken down here as well.
  inEdit_ = true;
  setLocalText(std::move(newText));
  inEdit_ = false;
}

void ComposerRow::setLocalText(std::string newText) {
  // A claimed draft belongs to a send in progress and must not change. Clearing is exempt, because
  // submit empties the field after it has made the claim.
  if (!isClearing_ && drafts().isClaimed(draftKey())) return;
  // A lagging text is not read to be compared: the editor may already show the new text (it reports it now).
  const bool lagged = textLags_.peek();
  // With a lagging text, `text` holds an older value. It could equal the new one although the
  // editor shows something else, so the comparison below is skipped and the reader dropped as out
  // of date.
  if (lagged) {
    readEditorText_ = nullptr;
    textLags_.set(false);
  }
  if (!lagged && text.peek() == newText) return;
  textFromEditor_ = inEdit_;
  inEdit_ = false;
  text.setAlways(std::move(newText));
  textDidChange(text.peek());
}

// Takes a change of a long text without copying it. The reader is kept for fieldText, and the
// facts answer what buttons and offers ask in the meantime, so an edit costs no full read.
void ComposerRow::editLongText(std::function<std::string()> read, LongTextFacts facts) {
  if (isClearing_) {
    // Right after a send the field is emptied whatever it reports: through the path that reads it.
    editText(read());
    return;
  }
  if (drafts().isClaimed(draftKey())) return;
  readEditorText_ = std::move(read);
  textFromEditor_ = true;
  laggingFacts_.set(facts);
  textLags_.set(true);
  cancelDraftSave();
  // The key is fixed now and the text left out, so a save that fires after a switch of
  // conversation still goes to the draft that was being edited.
  scheduleDraftSave(!isSending.peek() && draftIsEditable(), draftKey(), std::nullopt);
  afterTextChange(false, !facts.hasContent);
}

// Gives the current text and catches up with the editor if needed. It changes observed state but
// does not go through textDidChange, as editLongText already scheduled the save and ran
// afterTextChange for this edit.
const std::string& ComposerRow::fieldText() {
  if (readEditorText_) {
    // Moved out and cleared before the call, so a nested call to fieldText does not run the same
    // reader twice.
    const auto read = std::move(readEditorText_);
    readEditorText_ = nullptr;
    std::string current = read();
    textFromEditor_ = true;
    text.set(std::move(current));
    textLags_.set(false);
  }
  return text.peek();
}

bool ComposerRow::fieldIsEmpty() const {
  // Long text is reported as not empty without being read; whether it holds more than white space
  // is a separate question, answered by fieldHasContent.
  if (textLags_.get()) return false;
  return text.get().empty();
}

bool ComposerRow::fieldHasContent() const {
  if (textLags_.get()) return laggingFacts_.get().hasContent;
  return hasContent(text.get());
}

// Null while the text lags, which keeps both menus closed for long text instead of reading it at
// each rendering.
const std::string* ComposerRow::menuText() const {
  if (textLags_.get()) return nullptr;
  return &text.get();
}

void ComposerRow::cancelDraftSave() {
  pendingDraftSave_.cancel();
  laggingSave_.reset();
  // The timer shares this slot. Emptying it, besides cancelling the timer, leaves a callback that
  // still runs with nothing to write.
  if (knownSave_) knownSave_->reset();
  knownSave_.reset();
}

// Writes a waiting save at once. Both branches copy the pending values before cancelDraftSave,
// which empties the places they are kept in.
void ComposerRow::flushDraftSave() {
  if (laggingSave_) {
    const auto pending = *laggingSave_;
    cancelDraftSave();
    saveLaggingDraft(pending.first, pending.second);
    return;
  }
  if (knownSave_ && *knownSave_) {
    const auto [toSave, key] = **knownSave_;
    cancelDraftSave();
    drafts().save(toSave, key);
  }
}

void ComposerRow::scheduleDraftSave(bool saveLocally, std::string key, std::optional<std::string> knownText) {
  if (knownText) {
    // The text is at hand: the timer keeps a copy and outlives the row.
    if (!saveLocally) return;
    // One slot shared by row and timer, emptied by whichever saves or cancels first, so the same
    // pending text is not written twice.
    knownSave_ = std::make_shared<std::optional<std::pair<std::string, std::string>>>(
        std::make_pair(std::move(*knownText), std::move(key)));
    pendingDraftSave_ = model().appContext.scheduler().schedule(
        platform::seconds(kDraftSaveDelaySeconds), platform::mainExecutor(), [drafts = inputs_.drafts, save = knownSave_] {
          if (!*save) return;
          drafts->save((*save)->first, (*save)->second);
          save->reset();
        });
    return;
  }
  // The text lags: it is read when the timer fires (or when the row goes first).
  laggingSave_ = std::make_pair(saveLocally, key);
  pendingDraftSave_ = model().appContext.scheduler().schedule(
      platform::seconds(kDraftSaveDelaySeconds), platform::mainExecutor(), tasks_.bind([this] {
        if (!laggingSave_) return;
        const auto pending = *laggingSave_;
        laggingSave_.reset();
        saveLaggingDraft(pending.first, pending.second);
      }));
}

void ComposerRow::saveLaggingDraft(bool saveLocally, const std::string& key) {
  const std::string& current = fieldText();
  const bool isRestore = restoredLocalDraftText_ == current;
  if (isRestore) restoredLocalDraftText_.reset();
  // What is stored may differ from what the field shows: an untouched offer is replaced by the
  // user's own words.
  const std::string toSave = saveTextFor(current);
  if (saveLocally && !isRestore) drafts().save(toSave, key);
  model().autosaveDraftText(toSave);
}

void ComposerRow::applyDraftText(std::string newText) {
  if (!draftIsEditable() && !isClearing_) return;
  setLocalText(std::move(newText));
}

void ComposerRow::textDidChange(const std::string& newText) {
  // During clearing the editor may still report the old text. Any such report is turned back to
  // empty; the nested call arrives here with an empty text and ends, so this goes one level deep.
  if (isClearing_) {
    if (!newText.empty()) setLocalText(std::string());
    return;
  }
  cancelDraftSave();
  const bool isRestore = restoredLocalDraftText_ == newText;
  if (isRestore) restoredLocalDraftText_.reset();
  const std::string toSave = saveTextFor(newText);
  scheduleDraftSave(!isSending.peek() && draftIsEditable() && !isRestore, draftKey(), toSave);
  model().autosaveDraftText(toSave);
  afterTextChange(newText.empty(), !hasContent(newText));
}

void ComposerRow::afterTextChange(bool empty, bool erased) {
  // The flag spares the error for one text change, the one that puts the failed message back. The
  // next change counts as the user going on and removes the error with its details.
  if (isRestoringAfterError_) {
    isRestoringAfterError_ = false;
  } else if (sendError.peek()) {
    sendError.set(std::nullopt);
    sendErrorDetails.set(std::nullopt);
    showSendErrorDetails.set(false);
  }
  slashMenuSelectedIndex.set(0);
  // A dismissed menu stays away while the user edits on and may return once the field has been
  // emptied.
  if (empty) slashMenuDismissed.set(false);
  declineViewDraftIfErased(erased);
}

void ComposerRow::clearMessage() {
  setLocalText(std::string());
  requestFocus();
}

void ComposerRow::setFieldFocused(bool focused) {
  // Goes on only for a real change. A report of focus that requestFocus has already recorded
  // therefore does not count as a press by the user.
  if (!isFieldFocused.set(focused)) return;
  if (focused) {
    if (inputs_.noteHostPress) inputs_.noteHostPress();
  } else if (inputs_.expansion) {
    inputs_.expansion->isExpanded.set(false);
  }
}

void ComposerRow::requestFocus(bool gentle) {
  gentleFocus_ = gentle;
  isFieldFocused.set(true);
  // The counter makes a request visible even when isFieldFocused was true already and so did not
  // change.
  focusTick.increment();
}

// ---- Reactions ----

void ComposerRow::draftOwnershipChanged() {
  ownershipTick.increment();
  const bool owned = drafts().isClaimed(draftKey());
  const bool released = wasOwned_ && !owned;
  wasOwned_ = owned;
  // While this row is sending, the send's own ending deals with the field. Text already in the
  // field also wins over the stored draft.
  if (!released || isSending.peek() || !fieldText().empty()) return;
  if (auto stored = drafts().load(draftKey())) {
    restoredLocalDraftText_ = *stored;
    applyDraftText(*stored);
  }
  applyPrefillIfNeeded();
}

// Puts a prefill offered by the model into an empty field, once per tick and just for the session
// it was meant for.
void ComposerRow::applyPrefillIfNeeded() {
  auto& m = model();
  if (m.composer().composerPrefillSessionID.peek() != m.composer().composerSessionID.peek()) return;
  if (!m.composer().composerPrefillText.peek()) return;
  if (appliedPrefillTick_ == m.composer().composerPrefillTick.peek()) return;
  // Checked before the tick is noted, so a prefill that meets a claimed draft stays open;
  // draftOwnershipChanged tries again after the release.
  if (drafts().isClaimed(draftKey())) return;
  // Noted before the field is examined: a prefill that finds other text in the field is used up
  // and does not appear later when the field is emptied.
  appliedPrefillTick_ = m.composer().composerPrefillTick.peek();
  if (fieldText().empty()) {
    applyDraftText(*m.composer().composerPrefillText.peek());
    requestFocus(true);
  }
}

void ComposerRow::insertPastedText(const std::string& inserted) {
  if (!draftIsEditable() || isSending.peek()) return;
  const std::string current = fieldText();
  std::string next;
  if (current.empty()) {
    next = inserted;
  } else {
    // Converted so that the last character is judged, not the last byte. "a" with "b" becomes "a
    // b", while "a " with "b" gets no second space.
    const QString q = QString::fromStdString(current);
    next = isBlank(q.back()) ? current + inserted : current + " " + inserted;
  }
  setLocalText(next);
  requestFocus();
}

void ComposerRow::handleFocusRequest() {
  auto& m = model();
  if (mountedComposerSession_ != m.composer().composerSessionID.peek()) return;
  if (m.composer().focusComposerRequest.peek() == m.composer().handledComposerFocusRequest) return;
  // Marked as handled before the visibility check, so a request made while the chat is hidden is
  // dropped and does not take the keyboard later. The mark lives in the model and is shared by its
  // rows.
  m.composer().handledComposerFocusRequest = m.composer().focusComposerRequest.peek();
  if (inputs_.chatShown && !inputs_.chatShown()) return;
  requestFocus();
}

void ComposerRow::handleChosenChatFocus() {
  if (!inputs_.chosenChat || !inputs_.deckTabID) return;
  const std::optional<std::string> chosen = inputs_.chosenChat();
  if (!chosen || *chosen != *inputs_.deckTabID) return;
  // The row takes the keyboard only on the active page while its chat shows, for the session it mounted.
  if (inputs_.deckPageActive && !inputs_.deckPageActive()) return;
  if (inputs_.chatShown && !inputs_.chatShown()) return;
  if (mountedComposerSession_ != model().composer().composerSessionID.peek()) return;
  // The choice is consumed after every check has passed. A row on an inactive page leaves it in
  // place, and the deckPageActive observation tries again when the page comes up.
  if (inputs_.takeChosenChat) inputs_.takeChosenChat();
  model().composer().focusComposerRequest.increment();
}

void ComposerRow::deliverDiffComment(DiffCommentDelivery* delivery) {
  if (!delivery || delivery->delivered || !didLoadDraft_) return;
  if (delivery->draftKey != draftKey() || !draftIsEditable()) return;
  // The record is shared by everyone who receives the notification; the flag keeps a second row
  // with the same draft key from adding the comment again.
  delivery->delivered = true;
  const std::string next = DiffDraftText::appending(delivery->block, fieldText());
  applyDraftText(next);
  // Saved directly, without the usual delay, so the comment is in the stored draft as soon as it
  // is reported delivered.
  drafts().save(next, draftKey());
}

void ComposerRow::sendPendingDiffDraftIfNeeded() {
  if (!didLoadDraft_) return;
  const std::string key = model().selection().vmName + "|" + model().selection().conversationID().peek().value_or(std::string());
  // Erasing is also the claim: if several rows match the key, the one whose erase returns 1 sends
  // and the others stop.
  if (!inputs_.diffDraftSends || inputs_.diffDraftSends->erase(key) == 0) return;
  submit(false, false);
}

// ---- View drafts ----

bool ComposerRow::isViewDraftBusy() const {
  if (isSending.peek()) return true;
  // Answers for long text from the reported facts, so asking whether the composer is busy does not
  // force a read.
  return textLags_.peek() ? laggingFacts_.peek().commandLike : isCommandText(text.peek());
}

// For an offer, `filled` holds the user's words before it and the merged text after it. While the
// field still shows exactly the merged text, the words are what gets saved; once edited, the text
// counts as the user's and is saved as it is.
std::string ComposerRow::saveTextFor(const std::string& newText) const {
  if (filledViewDraft_ && filledViewDraft_->filled && filledViewDraft_->sent != true &&
      newText == filledViewDraft_->filled->second) {
    return filledViewDraft_->filled->first;
  }
  return newText;
}

void ComposerRow::declineViewDraftIfErased(bool erased) {
  // An offer being sent is exempt, because submit empties the field itself and that must not count
  // as a refusal.
  if (!filledViewDraft_ || filledViewDraft_->sending) return;
  if (!erased) return;
  auto draft = filledViewDraft_;
  draft->settle(false);
}

// Brings the field in line with the current offer for this chat: it moves the registration,
// withdraws an offer that has gone or been replaced, takes over one whose composer went, or fills
// in a new one.
void ComposerRow::syncViewDraft() {
  // Registration follows the key.
  const auto key = viewDraftKey();
  if (registeredViewDraftKey_ != key) {
    if (registeredViewDraftKey_) viewDrafts().unregisterComposer(*registeredViewDraftKey_, viewDraftToken_);
    registeredViewDraftKey_ = key;
    if (key) viewDrafts().registerComposer(*key, viewDraftToken_, [this] { return isViewDraftBusy(); });
  }
  const auto current = viewDrafts().draft(key);
  if (filledViewDraft_ && filledViewDraft_ != current) {
    const auto filled = filledViewDraft_;
    // Takes the offer's text out again only if it stands unedited and was not sent; otherwise the
    // field is left as the user has it.
    if (filled->sent != true && filled->filled && fieldText() == filled->filled->second) {
      applyDraftText(filled->filled->first);
    }
    filledViewDraft_.reset();
    if (!current) return;
  }
  if (current && current->filled && current->filledBy.isNull() && current->sent != true) {
    // The composer that filled the offer went (the row was built anew): this one holds it now, and shows it again
    // over the user's own words, which were kept as the draft. A field with other text (the offer as the user
    // edited it) stays as it is.
    current->filledBy = viewDraftToken_;
    filledViewDraft_ = current;
    if (fieldText() == current->filled->first) applyDraftText(current->filled->second);
    return;
  }
  if (current && !current->filled) {
    const std::string before = fieldText();
    const std::string after = McpViewDrafts::mergedText(before, current->text);
    // Recorded before applyDraftText, since the text change runs saveTextFor, which needs both
    // halves to store the user's words instead of the offer.
    current->filled = std::make_pair(before, after);
    current->filledBy = viewDraftToken_;
    filledViewDraft_ = current;
    applyDraftText(after);
    // Switches canSend and the quick replies off for 0.6 seconds, so the text has been on screen
    // for a moment before they come back.
    viewDraftHold.set(true);
    viewDraftHoldTimer_ = model().appContext.scheduler().schedule(
        platform::seconds(kViewDraftHoldSeconds), platform::mainExecutor(),
        tasks_.bind([this] { viewDraftHold.set(false); }));
  }
}

// ---- Sending ----

void ComposerRow::scheduleClearingReset() {
  // Two turns later, so the editor's own reaction to the cleared text has passed; nothing once the row went.
  platform::postToMain(
      tasks_.bind([this] { platform::postToMain(tasks_.bind([this] { isClearing_ = false; })); }));
}

// Sends what the field and bucket hold, or runs it as a local command. Everything that can refuse
// comes before the claim, so a refused submit leaves text and draft as they were.
void ComposerRow::submit(bool queue, bool compactFirst) {
  if (inputs_.sendRecording && isRecordingHere()) {
    inputs_.sendRecording();
    return;
  }
  // A copy, not a reference: the field is emptied below, and after a failure this exact text,
  // untrimmed, goes back into it.
  const std::string fieldText = this->fieldText();
  const std::string body = trimmed(fieldText);
  const auto uploaded = collect(inputs_.bucket);
  if (body.empty() && uploaded.paths.empty()) return;
  if (uploaded.uploading) return;
  if (isSending.peek()) return;
  if (!draftIsEditable()) return;
  if (inputs_.expansion) inputs_.expansion->isExpanded.set(false);
  // An unedited text that an MCP app offered is sent as it stands, never run as a local command.
  const bool isOfferedText = filledViewDraft_ && filledViewDraft_->filled && filledViewDraft_->sent != true &&
                             fieldText == filledViewDraft_->filled->second;
  // Attachments make it a message in any case; text such as "/diff" with a file attached is sent,
  // not run.
  if (uploaded.paths.empty() && !isOfferedText) {
    if (auto action = localCommandAction(body)) {
      if (filledViewDraft_) filledViewDraft_->settle(false);
      // Runs before the action, while draftKey still names the chat the command was typed in; an
      // action such as "/new" may change the selection.
      resetAfterSlashCommand();
      action();
      return;
    }
  }
  const std::string message = messageText(fieldText, uploaded.paths);
  auto& m = model();
  const QUuid session = m.composer().composerSessionID.peek();
  const std::string key = draftKey();
  // From here until completeSubmission or releaseSubmission the draft belongs to this send. No
  // claim means nothing has been changed yet, so returning is enough.
  auto claim = drafts().claimForSubmission(fieldText, key);
  if (!claim) return;
  if (inputs_.noteHostPress) inputs_.noteHostPress();
  auto viewDraft = filledViewDraft_;
  if (viewDraft) viewDraft->sending = true;
  // Has to come before setLocalText, which otherwise refuses a claimed draft and would leave the
  // message standing in the field.
  isClearing_ = true;
  setLocalText(std::string());
  // The clearing path returns before it would cancel the save from the last keystroke. Left
  // running, that timer would store the sent text as a draft again.
  cancelDraftSave();
  scheduleClearingReset();
  isSending.set(true);
  sendError.set(std::nullopt);
  sendErrorDetails.set(std::nullopt);
  showSendErrorDetails.set(false);
  ownershipTick.increment();

  // The send runs to its end even when the row goes (the submission is settled either way); the row itself is
  // touched only while its scope lives.
  platform::TaskHandle<void>::startOn(
      platform::mainExecutor(), platform::CancellationToken(),
      [this, scope = tasks_.ref(), model = inputs_.model, drafts = inputs_.drafts, bucket = inputs_.bucket, message, queue,
       compactFirst, viewDraft, ids = uploaded.ids, checkpoint = *claim, session,
       fieldText](platform::CancellationToken) -> QCoro::Task<void> {
        // Keeps the error past the catch block, so success and failure both settle the claim
        // below, outside the try.
        std::exception_ptr failure;
        try {
          if (compactFirst) {
            // A failed compaction is logged and the message still goes out, queued. Cancellation
            // is passed on to the outer catch instead and treated as a failed send.
            try {
              co_await model->distillIntoNewConversation();
            } catch (...) {
              platform::rethrowIfCancelled();
              platform::logCaughtFailure(platform::Logger("composer"), "distillIntoNewConversation");
            }
            co_await model->sendMessage(message, true);
          } else {
            co_await model->sendMessage(message, queue);
          }
        } catch (...) {
          failure = std::current_exception();
        }
        // Asked after the last co_await. Nothing below suspends, so the answer holds to the end,
        // and members of the row are touched only when it is true.
        const bool live = scope.isActive();
        if (!failure) {
          if (viewDraft) viewDraft->settle(true);
          if (live && bucket) {
            // Removes the attachments counted at the start of the send, not whatever the bucket
            // holds by now.
            bucket->remove(ids);
          }
          drafts->completeSubmission(checkpoint);
          if (live) {
            isSending.set(false);
            ownershipTick.increment();
          }
          co_return;
        }
        if (viewDraft) viewDraft->sending = false;
        drafts->releaseSubmission(checkpoint.key, checkpoint.revision);
        if (!live || model->composer().composerSessionID.peek() != session) co_return;
        // The conversation id is part of the key and may have changed while the send ran, so the
        // released draft is moved to where this composer will look for it.
        if (!model->composer().draftScope.peek() && draftKey() != checkpoint.key) drafts->move(checkpoint.key, draftKey());
        isRestoringAfterError_ = true;
        sendError.set(ChannelViewModel::errorDescription(failure));
        if (const auto* e = platform::exceptionAs<DrevanKit::APIError>(failure);
            e && e->kind() == DrevanKit::APIError::Kind::httpFailure) {
          sendErrorDetails.set(e->details());
        }
        // Lowered before the text returns: textDidChange stores nothing while a send is on. The
        // claim was released above for the same reason, as setLocalText would refuse the change.
        isSending.set(false);
        ownershipTick.increment();
        // Two things share the name here: the call reads the live field, the argument is the text
        // captured at submit. A field that already holds text is not overwritten.
        if (this->fieldText().empty()) setLocalText(fieldText);
        requestFocus();
      });
}

void ComposerRow::resetAfterSlashCommand() {
  slashMenuDismissed.set(true);
  isClearing_ = true;
  setLocalText(std::string());
  cancelDraftSave();
  // Removes the stored draft too; emptying the field alone does not, because textDidChange returns
  // early while isClearing_ is set.
  drafts().clear(draftKey());
  if (inputs_.bucket) inputs_.bucket->removeAll();
  scheduleClearingReset();
}

void ComposerRow::sendQuickReply(const std::string& reply) {
  const auto visible = visibleQuickReplies();
  if (std::find(visible.begin(), visible.end(), reply) == visible.end()) return;
  setLocalText(reply);
  submit(false, false);
}

void ComposerRow::cancelAgentTurn() { model().cancelAgentTurn(); }

// Gives the action for a text that is a command, or an empty function, which submit takes as an
// ordinary message. The actions hold copies of what they need and not the row, so they work even
// if the row goes while they run.
ComposerRow::LocalAction ComposerRow::localCommandAction(const std::string& trimmedText) {
  const auto model = inputs_.model;
  if (inputs_.runShellCommand) {
    std::optional<std::string> command;
    if (startsWith(trimmedText, "!")) {
      command = trimmedText.substr(1);
    } else if (trimmedText == "/shell" || startsWith(trimmedText, "/shell ")) {
      // "/shell" has six characters, so "/shell ls" leaves " ls", trimmed to "ls", and a bare
      // "/shell" gives an empty command. "/shells" matches neither test.
      command = trimmedText.substr(6);
    }
    if (command) {
      return [run = inputs_.runShellCommand, c = trimmedSpacesAndTabs(*command)] { run(c); };
    }
  }
  if (trimmedText == "/fork") {
    return [model] {
      platform::TaskHandle<void>::startOn(platform::mainExecutor(), platform::CancellationToken(),
                                          [model](platform::CancellationToken) -> QCoro::Task<void> {
                                            try {
                                              co_await model->forkWholeConversation();
                                            } catch (...) {
                                              platform::rethrowIfCancelled();
                                              platform::logCaughtFailure(platform::Logger("composer"), "forkWholeConversation");
                                            }
                                          });
    };
  }
  if (trimmedText == "/diff") return [model] { model->sideData().presentSheet(channelSheets::diffViewer); };
  if (trimmedText == "/archive") {
    const auto conversation = model->selection().conversationID().peek();
    if (inputs_.archiveChat && conversation) {
      // Machine and conversation are fixed when the action is built, so a later change of
      // selection does not archive another chat.
      return [archive = inputs_.archiveChat, vm = model->selection().vmName, id = *conversation] { archive(vm, id); };
    }
    return [model] {
      platform::TaskHandle<void>::startOn(platform::mainExecutor(), platform::CancellationToken(),
                                          [model](platform::CancellationToken) -> QCoro::Task<void> {
                                            try {
                                              co_await model->archiveConversation();
                                            } catch (...) {
                                              platform::rethrowIfCancelled();
                                              platform::logCaughtFailure(platform::Logger("composer"), "archiveConversation");
                                            }
                                          });
    };
  }
  if (inputs_.startNewConversation && (trimmedText == "/new" || startsWith(trimmedText, "/new "))) {
    // "/new fix it" leaves " fix it" after four characters, trimmed to "fix it". A bare "/new"
    // gives an empty argument, and the action then opens the conversation without sending.
    const std::string argument = trimmed(trimmedText.substr(4));
    return [model, start = inputs_.startNewConversation, argument] {
      start();
      if (argument.empty()) return;
      platform::TaskHandle<void>::startOn(
          platform::mainExecutor(), platform::CancellationToken(),
          [model, argument](platform::CancellationToken) -> QCoro::Task<void> {
            std::exception_ptr failure;
            try {
              co_await model->sendMessage(argument, false);
            } catch (...) {
              failure = std::current_exception();
            }
            if (!failure) co_return;
            // The text goes back to the new conversation's composer with the reason it was not sent.
            model->prefillComposer(argument);
            // Errors are filed under the composer session, so the row that mounted this session
            // picks up the reason through takeDeferredSendError.
            const QUuid session = model->composer().composerSessionID.peek();
            const std::string error = ChannelViewModel::errorDescription(failure);
            model->composer().deferredSendErrors.mutate([&](auto& map) { map[session] = error; });
          });
    };
  }
  return {};
}

void ComposerRow::applySlashCommand(const std::string& command, bool takesArgs) {
  slashMenuSelectedIndex.set(0);
  // "/shell" takes arguments, yet choosing it runs it straight away with none if the host can run
  // shell commands. Other commands with arguments wait in the field after a space.
  const bool runsAtOnce = command == "/shell" && inputs_.runShellCommand;
  if (takesArgs && !runsAtOnce) {
    applyDraftText(command + " ");
    requestFocus();
    return;
  }
  slashMenuDismissed.set(true);
  applyDraftText(command);
  submit(false, false);
}

// ---- Menus ----

std::vector<SlashCommand> ComposerRow::slashMatches() const {
  const std::string* field = menuText();
  if (!field) return {};
  const auto name = SlashCommand::parseName(*field);
  if (!name) return {};
  return SlashCommand::matches(*name);
}

// A fully typed name closes the slash menu, so a name that is also the start of a longer one is
// not held back by suggestions.
bool ComposerRow::isExactSlashCommand() const {
  const std::string* field = menuText();
  if (!field) return false;
  const auto name = SlashCommand::parseName(*field);
  if (!name) return false;
  for (const auto& c : slashMatches()) {
    if (c.name() == *name) return true;
  }
  return false;
}

bool ComposerRow::showsSlashMenu() const {
  if (slashMenuDismissed.get()) return false;
  const std::string* field = menuText();
  if (!field) return false;
  if (firstNonSpaceOrTab(*field) == '!') return false;
  if (isSending.get()) return false;
  if (!SlashCommand::parseName(*field)) return false;
  if (isExactSlashCommand()) return false;
  return !slashMatches().empty();
}

std::vector<std::string> ComposerRow::readyModelIDs() const {
  std::vector<std::string> ids;
  for (const auto& info : model().settings().availableModels.get()) {
    if (info.ready) ids.push_back(info.id);
  }
  return ids;
}

std::optional<ModelArgOption::Args> ComposerRow::modelArgContext() const {
  const std::string* field = menuText();
  if (!field) return std::nullopt;
  return ModelArgOption::parseModelArgs(*field);
}

std::vector<ModelArgOption> ComposerRow::modelArgOptions() const {
  const auto context = modelArgContext();
  if (!context) return {};
  return ModelArgOption::options(context->query, context->typed, readyModelIDs());
}

bool ComposerRow::showsModelArgMenu() const {
  return !slashMenuDismissed.get() && !isSending.get() && modelArgContext() && !modelArgOptions().empty();
}

// The slash menu comes first, and both kinds share one selected index, which every text change
// sets back to 0. The ids published here are what applyPickedMenuItem looks for.
std::optional<ComposerMenuBridge::Menu> ComposerRow::currentMenu() const {
  if (showsSlashMenu()) {
    ComposerMenuBridge::Menu menu{"slash-command", {}, slashMenuSelectedIndex.get()};
    for (const auto& c : slashMatches()) menu.items.push_back({c.name(), c.command, c.description});
    return menu;
  }
  if (showsModelArgMenu()) {
    ComposerMenuBridge::Menu menu{"model-arg", {}, slashMenuSelectedIndex.get()};
    for (const auto& o : modelArgOptions()) {
      menu.items.push_back({o.id(), o.value, o.kind == ModelArgOption::Kind::model ? "model" : "reasoning level"});
    }
    return menu;
  }
  return std::nullopt;
}

void ComposerRow::moveMenuSelection(int delta) {
  std::size_t count = 0;
  if (showsSlashMenu()) {
    count = slashMatches().size();
  } else if (showsModelArgMenu()) {
    count = modelArgOptions().size();
  }
  if (count == 0) return;
  const int n = static_cast<int>(count);
  // In C++ the remainder keeps the sign, so n is added before the second one. Going up from index
  // 0 of 3: -1 % 3 is -1, plus 3 is 2, the last item.
  slashMenuSelectedIndex.set(((slashMenuSelectedIndex.peek() + delta) % n + n) % n);
}

void ComposerRow::chooseMenuSelection() {
  const int index = slashMenuSelectedIndex.peek();
  if (showsSlashMenu()) {
    const auto matches = slashMatches();
    // The list is computed afresh and may have become shorter than when the index was set, so the
    // index is checked before use.
    if (index < 0 || index >= static_cast<int>(matches.size())) return;
    applySlashCommand(matches[index].command, matches[index].takesArgs);
    return;
  }
  if (!showsModelArgMenu()) return;
  const auto context = modelArgContext();
  const auto models = readyModelIDs();
  // A complete argument being typed, or complete arguments already followed by a space with nothing more begun:
  // Return runs the command rather than adding the next suggestion to it (Tab still adds it).
  const bool argumentsComplete =
      context->query.empty() && !context->typed.empty() &&
      std::all_of(context->typed.begin(), context->typed.end(),
                  [&](const std::string& token) { return ModelArgOption::isKnownValue(token, models); });
  if (ModelArgOption::isKnownValue(context->query, models) || argumentsComplete) {
    slashMenuDismissed.set(true);
    submit(false, false);
    return;
  }
  const auto options = modelArgOptions();
  if (index >= 0 && index < static_cast<int>(options.size())) applyModelArgument(options[index].value);
}

// Fills the selected item into the field without running it, unlike chooseMenuSelection, which
// submits a command that needs no arguments.
void ComposerRow::completeMenuSelection() {
  const int index = slashMenuSelectedIndex.peek();
  if (showsSlashMenu()) {
    const auto matches = slashMatches();
    if (index < 0 || index >= static_cast<int>(matches.size())) return;
    slashMenuSelectedIndex.set(0);
    applyDraftText(matches[index].takesArgs ? matches[index].command + " " : matches[index].command);
    requestFocus();
    return;
  }
  if (!showsModelArgMenu()) return;
  const auto options = modelArgOptions();
  if (index >= 0 && index < static_cast<int>(options.size())) applyModelArgument(options[index].value);
}

void ComposerRow::dismissMenu() { slashMenuDismissed.set(true); }

// Opens the menu again after a dismissal, which otherwise lasts until the field is emptied.
void ComposerRow::slashInserted() {
  slashMenuDismissed.set(false);
  slashMenuSelectedIndex.set(0);
}

void ComposerRow::applyPickedMenuItem(const std::string& id) {
  // Matches the picked id against the list as it is now, so an id from a menu that has since
  // changed finds nothing and does nothing.
  if (showsSlashMenu()) {
    for (const auto& c : slashMatches()) {
      if (c.name() == id) {
        applySlashCommand(c.command, c.takesArgs);
        return;
      }
    }
    return;
  }
  if (!showsModelArgMenu()) return;
  for (const auto& o : modelArgOptions()) {
    if (o.id() == id) {
      applyModelArgument(o.value);
      return;
    }
  }
}

void ComposerRow::applyModelArgument(const std::string& value) {
  const auto context = modelArgContext();
  if (!context) return;
  std::string base = fieldText();
  // Cuts the half-typed argument off the end before adding the whole one: with query "lo" and
  // value "low", a text ending in " lo" loses two bytes and ends in " low ". The closing space
  // makes room for the next argument.
  if (!context->query.empty()) base.resize(base.size() - context->query.size());
  applyDraftText(base + value + " ");
  requestFocus();
}

}  // namespace orvek
