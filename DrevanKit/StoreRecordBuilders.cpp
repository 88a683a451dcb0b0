// Building cache rows from the agent's wire values, and merging later deliveries into them.

#include "DrevanKit/MessageSnapshot.h"
#include "DrevanKit/StoreRecords.h"
#include "DrevanWire/Conversation.h"
#include "DrevanWire/DrevanMessage.h"

namespace DrevanKit {

namespace {

// A new row holding the columns both kinds of agent conversation carry, absent values replaced by their defaults.
template <typename W>
ConversationRecord recordFromShared(const W& w, const std::string& vmName) {
  // Columns the agent's conversation doesn't supply here, such as the snippet or the read marks,
  // keep the record's own initial values until a caller or a later merge sets them.
  ConversationRecord r;
  r.conversationID = w.conversationID;
  r.vmName = vmName;
  r.slug = w.slug;
  r.userInitiated = w.userInitiated;
  r.createdAt = w.createdAt;
  r.updatedAt = w.updatedAt;
  r.cwd = w.cwd;
  r.archived = w.archived;
  r.parentConversationID = w.parentConversationID;
  r.model = w.model;
  // A missing generation counts as 1, the same default fromMessage gives a message, so rows from
  // an agent that names none agree with each other.
  r.currentGeneration = w.currentGeneration.value_or(1);
  // The text columns below can't tell absent from empty: both are stored as "".
  // ConversationRecord::fromRow reads them back as required text, so they must hold a value.
  r.conversationOptionsJSON = w.conversationOptions.value_or("");
  r.tagsJSON = w.tags.value_or("");
  r.isDraft = w.isDraft.value_or(false);
  r.draftText = w.draft.value_or("");
  r.queuedMessagesJSON = w.queuedMessages.value_or("");
  r.nextPromptSuggestion = w.nextPromptSuggestion.value_or("");
  r.nextPromptSuggestionSeq = w.nextPromptSuggestionSeq.value_or(0);
  r.nextPromptQuickRepliesJSON = w.nextPromptQuickReplies.value_or("");
  // Zero is the floor that mergeShared raises from.
  r.knownMaxSequenceID = w.maxSequenceID.value_or(0);
  return r;
}

}  // namespace

// The working flag comes from the caller, whereas fromState reads it from the delivery itself.
ConversationRecord ConversationRecord::fromConversation(const DrevanWire::Conversation& c, const std::string& vmName,
                                                        bool working, platform::Instant) {
  ConversationRecord r = recordFromShared(c, vmName);
  r.working = working;
  return r;
}

ConversationRecord ConversationRecord::fromState(const DrevanWire::ConversationWithState& s, const std::string& vmName,
                                                 platform::Instant now) {
  ConversationRecord r = recordFromShared(s, vmName);
  r.working = s.working.value_or(false);
  r.runningBackgroundJobs = s.runningBackgroundJobs.value_or(0);
  r.lastAttentionAt = s.lastAttentionAt.value_or(0);
  // Copied without a default, so a conversation with no read mark stays distinct from one read at
  // time 0; unreadAt makes no such distinction.
  r.readAt = s.readAt;
  r.unreadAt = s.unreadAt.value_or(0);
  r.turnInterrupted = s.turnInterrupted.value_or(false);
  r.lastSnippet = s.preview.value_or("");
  // The time is set only along with real text, so a missing or empty preview leaves the row
  // without a snippet time.
  if (s.preview && !s.preview->empty()) r.lastSnippetUpdatedAt = now;
  return r;
}

namespace {

// The columns both merges take from the agent's conversation the same way.
template <typename W>
void mergeShared(ConversationRecord& r, const W& w) {
  // These are overwritten unconditionally, so a delivery without a slug clears the stored one. The
  // key columns and createdAt are left alone; nothing here checks that the delivery belongs to
  // this row, so the caller must match them.
  r.slug = w.slug;
  r.userInitiated = w.userInitiated;
  r.updatedAt = w.updatedAt;
  r.cwd = w.cwd;
  r.archived = w.archived;
  r.parentConversationID = w.parentConversationID;
  r.model = w.model;
  // From here on an absent value keeps what is stored, while a present one replaces it even when
  // empty. With "abc" stored as draft, a delivery with draft "" clears it and one without a draft
  // leaves "abc".
  if (w.currentGeneration) r.currentGeneration = *w.currentGeneration;
  if (w.conversationOptions) r.conversationOptionsJSON = *w.conversationOptions;
  if (w.tags) r.tagsJSON = *w.tags;
  if (w.isDraft) r.isDraft = *w.isDraft;
  if (w.draft) r.draftText = *w.draft;
  if (w.queuedMessages) r.queuedMessagesJSON = *w.queuedMessages;
  if (w.nextPromptSuggestion) r.nextPromptSuggestion = *w.nextPromptSuggestion;
  // Quick replies follow the sequence number: a new number without replies drops those of the
  // earlier suggestion, and replies that come without a number are ignored.
  if (w.nextPromptSuggestionSeq) {
    r.nextPromptSuggestionSeq = *w.nextPromptSuggestionSeq;
    r.nextPromptQuickRepliesJSON = w.nextPromptQuickReplies.value_or("");
  }
  // The known maximum only rises, so a late delivery can't lower it: with 40 stored, 35 changes
  // nothing and 42 is taken.
  if (w.maxSequenceID && *w.maxSequenceID > r.knownMaxSequenceID) r.knownMaxSequenceID = *w.maxSequenceID;
}

}  // namespace

void ConversationRecord::merge(const DrevanWire::Conversation& c, bool workingFlag) {
  mergeShared(*this, c);
  working = workingFlag;
}

void ConversationRecord::merge(const DrevanWire::ConversationWithState& s, platform::Instant now) {
  mergeShared(*this, s);
  // Unlike the other overload, which always sets the flag, this one keeps the stored value when
  // the delivery doesn't say.
  if (s.working) working = *s.working;
  if (s.runningBackgroundJobs) runningBackgroundJobs = *s.runningBackgroundJobs;
  if (s.lastAttentionAt) lastAttentionAt = *s.lastAttentionAt;
  // Read and unread marks only move forward, so deliveries may arrive out of order: with 100
  // stored, 90 leaves 100. A row with no read mark takes the delivered one as it is.
  if (s.readAt) readAt = readAt ? std::max(*readAt, *s.readAt) : *s.readAt;
  if (s.unreadAt) unreadAt = std::max(unreadAt, *s.unreadAt);
  if (s.turnInterrupted) turnInterrupted = *s.turnInterrupted;
  // An empty preview doesn't erase the snippet, and a repeated one doesn't renew its time, so
  // lastSnippetUpdatedAt tells when the text last changed rather than when it was last delivered.
  if (s.preview && !s.preview->empty() && *s.preview != lastSnippet) {
    lastSnippet = *s.preview;
    lastSnippetUpdatedAt = now;
  }
}

MessageRecord MessageRecord::fromMessage(const DrevanWire::DrevanMessage& m, const std::string& vmName) {
  return fromMessage(m, vmName, m.derived());
}

// Takes the derived values ready-made, so a caller that already has them avoids computing them
// again. They are passed by value and moved into the row, while the message's own fields are
// copied.
MessageRecord MessageRecord::fromMessage(const DrevanWire::DrevanMessage& m, const std::string& vmName,
                                         DrevanWire::DrevanMessage::Derived d) {
  MessageRecord r;
  r.messageID = m.messageID;
  r.conversationID = m.conversationID;
  r.vmName = vmName;
  r.sequenceID = m.sequenceID;
  r.type = m.type;
  r.llmData = m.llmData;
  r.userData = m.userData;
  r.usageData = m.usageData;
  r.otherUsageData = m.otherUsageData;
  r.createdAt = m.createdAt;
  r.displayData = m.displayData;
  r.endOfTurn = m.endOfTurn;
  r.generation = m.generation.value_or(1);
  r.displayText = std::move(d.displayText);
  r.thinkingText = std::move(d.thinkingText);
  r.isToolUse = d.isToolUse;
  r.toolName = std::move(d.toolName);
  r.toolInputSummary = std::move(d.toolInputSummary);
  r.toolUseID = std::move(d.toolUseID);
  r.toolResultText = std::move(d.toolResultText);
  r.screenshotPath = std::move(d.screenshotPath);
  r.screenshotWidth = d.screenshotWidth;
  r.screenshotHeight = d.screenshotHeight;
  r.toolBlockCount = d.toolBlockCount;
  return r;
}

namespace {

// The snapshot of a row, its fields copied from a row that stays or moved out of one that goes.
template <typename Record>
MessageSnapshot snapshotOfRecord(Record&& row) {
  // This only binds a name and moves nothing. Each forward below gives up just the one field it
  // names, so a field mustn't be read again after its own line.
  auto&& r = std::forward<Record>(row);
  MessageSnapshot s;
  // A tool call whose stored id is missing or empty takes the id its model message names.
  const bool readsToolUseID = (!r.toolUseID || r.toolUseID->empty()) && r.isToolUse && r.llmData;
  // This must run before llmData is forwarded further down, since a row being moved from would by
  // then have given up the text the id is read from.
  if (readsToolUseID) s.toolUseID = DrevanWire::DrevanMessage::toolUseID(r.llmData);
  else s.toolUseID = std::forward<Record>(row).toolUseID;
  s.messageID = std::forward<Record>(row).messageID;
  s.conversationID = std::forward<Record>(row).conversationID;
  s.vmName = std::forward<Record>(row).vmName;
  s.sequenceID = r.sequenceID;
  s.type = std::forward<Record>(row).type;
  s.createdAt = r.createdAt;
  s.endOfTurn = r.endOfTurn;
  s.displayText = std::forward<Record>(row).displayText;
  s.thinkingText = std::forward<Record>(row).thinkingText;
  s.isToolUse = r.isToolUse;
  s.toolName = std::forward<Record>(row).toolName;
  s.toolInputSummary = std::forward<Record>(row).toolInputSummary;
  s.toolResultText = std::forward<Record>(row).toolResultText;
  s.screenshotPath = std::forward<Record>(row).screenshotPath;
  s.screenshotWidth = r.screenshotWidth;
  s.screenshotHeight = r.screenshotHeight;
  s.displayData = std::forward<Record>(row).displayData;
  s.userData = std::forward<Record>(row).userData;
  s.usageData = std::forward<Record>(row).usageData;
  s.otherUsageData = std::forward<Record>(row).otherUsageData;
  s.llmData = std::forward<Record>(row).llmData;
  s.generation = r.generation;
  s.toolBlockCount = r.toolBlockCount;
  return s;
}

}  // namespace

// Chosen for a row that is kept: every field is copied and the row stays usable.
MessageSnapshot MessageRecord::snapshot() const& { return snapshotOfRecord(*this); }

// Chosen for a temporary or a row passed through std::move: its text goes to the snapshot without
// copying, so the row's contents mustn't be relied on afterwards.
MessageSnapshot MessageRecord::snapshot() && { return snapshotOfRecord(std::move(*this)); }

}  // namespace DrevanKit
