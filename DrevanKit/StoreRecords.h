#pragma once

// The three row types of the cache database: a record's fields are the columns of the same
// names; a record is read from any statement row that selects all of its table's columns and is
// saved whole, inserted or updated by its primary key.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DrevanKit/SqliteDatabase.h"
#include "DrevanWire/DrevanMessage.h"
#include "Platform/Instant.h"

namespace DrevanWire {
struct Conversation;
struct ConversationWithState;
struct VM;
struct VMListItem;
}  // namespace DrevanWire

namespace DrevanKit {

struct MessageSnapshot;

// Dates are stored as seconds since 1970 (floating point).
inline double storedDate(platform::Instant d) { return d.unixSeconds(); }
inline std::optional<double> storedDate(const std::optional<platform::Instant>& d) {
  if (!d) return std::nullopt;
  return d->unixSeconds();
}
inline platform::Instant dateFromStored(double unixSeconds) { return platform::Instant::fromUnix(unixSeconds); }
inline std::optional<platform::Instant> dateFromStored(const std::optional<double>& unixSeconds) {
  if (!unixSeconds) return std::nullopt;
  return platform::Instant::fromUnix(*unixSeconds);
}

struct ConversationRecord {
  static constexpr const char* tableName = "conversation";

  std::string conversationID;
  std::string vmName;
  std::optional<std::string> slug;
  bool userInitiated = false;
  platform::Instant createdAt;
  platform::Instant updatedAt;
  std::optional<std::string> cwd;
  bool archived = false;
  std::optional<std::string> parentConversationID;
  std::optional<std::string> model;
  bool working = false;
  std::int64_t currentGeneration = 1;
  std::string conversationOptionsJSON;
  std::string tagsJSON;
  bool isDraft = false;
  std::string draftText;
  std::string queuedMessagesJSON;
  std::int64_t runningBackgroundJobs = 0;
  std::int64_t lastAttentionAt = 0;
  std::optional<std::int64_t> readAt;
  std::int64_t unreadAt = 0;
  bool turnInterrupted = false;
  std::string nextPromptSuggestion;
  std::int64_t nextPromptSuggestionSeq = 0;
  std::string nextPromptQuickRepliesJSON;
  std::string lastSnippet;
  std::optional<platform::Instant> lastSnippetUpdatedAt;
  std::int64_t lastKnownMessageCount = 0;
  std::optional<platform::Instant> lastOpenedOnDeviceAt;
  std::int64_t knownMaxSequenceID = 0;
  std::optional<std::int64_t> syncedThroughSequenceID;

  static ConversationRecord fromRow(const SqliteRow& row);
  // The stored row of a conversation, by its primary key.
  static std::optional<ConversationRecord> fetch(SqliteConnection& db, const std::string& vmName,
                                                 const std::string& conversationID);

  // A new row from a conversation without live state, with the working flag the caller chose.
  static ConversationRecord fromConversation(const DrevanWire::Conversation& conversation, const std::string& vmName,
                                             bool working, platform::Instant now);
  // A new row from a conversation with its live state.
  static ConversationRecord fromState(const DrevanWire::ConversationWithState& state, const std::string& vmName,
                                      platform::Instant now);
  // Merges a conversation without live state, storing the given working flag.
  void merge(const DrevanWire::Conversation& conversation, bool working);
  // Merges a conversation with its live state.
  void merge(const DrevanWire::ConversationWithState& state, platform::Instant now);

  friend bool operator==(const ConversationRecord&, const ConversationRecord&) = default;
};

struct MessageRecord {
  static constexpr const char* tableName = "message";

  std::string messageID;
  std::string conversationID;
  std::string vmName;
  std::int64_t sequenceID = 0;
  std::string type;
  std::optional<std::string> llmData;
  std::optional<std::string> userData;
  std::optional<std::string> usageData;
  std::optional<std::string> otherUsageData;
  platform::Instant createdAt;
  std::optional<std::string> displayData;
  std::optional<bool> endOfTurn;
  std::int64_t generation = 1;
  std::string displayText;
  std::optional<std::string> thinkingText;
  bool isToolUse = false;
  std::optional<std::string> toolName;
  std::optional<std::string> toolInputSummary;
  std::optional<std::string> toolUseID;
  std::optional<std::string> toolResultText;
  std::optional<std::string> screenshotPath;
  std::optional<std::int64_t> screenshotWidth;
  std::optional<std::int64_t> screenshotHeight;
  std::int64_t toolBlockCount = 0;

  static MessageRecord fromRow(const SqliteRow& row);
  // A new row: the wire message's values, its derived display columns, and generation 1 when it names none.
  static MessageRecord fromMessage(const DrevanWire::DrevanMessage& message, const std::string& vmName);
  // The same with the display columns already derived from the message (DrevanMessage::derived()), moved in.
  static MessageRecord fromMessage(const DrevanWire::DrevanMessage& message, const std::string& vmName,
                                   DrevanWire::DrevanMessage::Derived derived);
  // The row as the store hands it out. A tool call without a stored tool-use id takes the one its model message
  // names (recomputed on every call; the row stays as it is).
  MessageSnapshot snapshot() const&;
  MessageSnapshot snapshot() &&;

  friend bool operator==(const MessageRecord&, const MessageRecord&) = default;
};

struct VMRecord {
  static constexpr const char* tableName = "vm";

  std::string vmName;
  std::string sshDest;
  std::string status;
  std::string region;
  std::string httpsURL;
  std::optional<std::string> drevanURL;
  std::optional<std::string> image;
  std::string tagsJSON = "[]";
  std::optional<std::string> regionDisplay;
  std::optional<std::string> creatorEmail;
  std::optional<std::string> comment;
  platform::Instant lastFetchedAt;
  std::optional<platform::Instant> lastViewedAt;
  std::optional<platform::Instant> lastConversationsFetchedAt;
  std::int64_t unreadCount = 0;
  std::optional<std::string> emoji;
  std::string shareKindRaw = "own";
  std::optional<std::string> ownerEmail;
  bool hasShellAccess = true;
  std::optional<platform::Instant> createdAt;

  static VMRecord fromRow(const SqliteRow& row);
  static VMRecord fromVM(const DrevanWire::VM& vm, platform::Instant fetchedAt);
  void merge(const DrevanWire::VM& vm, platform::Instant fetchedAt);
  DrevanWire::VMListItem listItem() const;
  // The same with the tags already decoded from `tagsJSON`.
  DrevanWire::VMListItem listItem(std::vector<std::string> decodedTags) const;

  // Tags as the compact JSON array text stored in tagsJSON ("[]" for none or on failure).
  static std::string tagsJSONFrom(const std::vector<std::string>& tags);
  // The tags held by a tagsJSON text; anything but a JSON array of texts gives none.
  static std::vector<std::string> tagsFromJSON(const std::string& json);

  friend bool operator==(const VMRecord&, const VMRecord&) = default;
};

// A message's row made ahead of its write (a stream frame's, on the stream's thread as the frame is queued, so that
// the writer does not copy the message into a record nor derive its display columns).
struct PreparedMessageRow {
  MessageRecord record;

  static PreparedMessageRow of(MessageRecord record);
};

// Generic row persistence: insert, update by primary key (every other column), save (update, else
// insert). A new message row also gets, in the same write, what the triggers keep for a changed one: its text's
// index entry, its change journal row and its conversation's count (each deferred as the connection says).
void insertRecord(SqliteConnection& db, const ConversationRecord& r);
void insertRecord(SqliteConnection& db, const MessageRecord& r);
void insertRecord(SqliteConnection& db, const VMRecord& r);
void insertRecord(SqliteConnection& db, const PreparedMessageRow& r);
// Inserts the message's row unless its key is stored already; true when it inserted it.
bool insertRecordIfAbsent(SqliteConnection& db, const MessageRecord& r);
bool insertRecordIfAbsent(SqliteConnection& db, const PreparedMessageRow& r);
// Inserts every row through one prepared statement, bound again for each row.
void insertRecords(SqliteConnection& db, const std::deque<VMRecord>& rows);
// Returns whether a row with the record's primary key existed.
bool updateRecord(SqliteConnection& db, const ConversationRecord& r);
bool updateRecord(SqliteConnection& db, const MessageRecord& r);
bool updateRecord(SqliteConnection& db, const PreparedMessageRow& r);
bool updateRecord(SqliteConnection& db, const VMRecord& r);
// Writes the columns in which `updated` differs from `stored`, the row as it was read inside the
// same write: the row ends up exactly as a full update would leave it, but indexes on columns
// that did not change are not touched. No statement runs when nothing differs. The conversation
// table has no triggers, so the narrower statement cannot change what fires.
void updateChangedColumns(SqliteConnection& db, const ConversationRecord& stored, const ConversationRecord& updated);
template <typename R>
void saveRecord(SqliteConnection& db, const R& r) {
  if (!updateRecord(db, r)) insertRecord(db, r);
}

}  // namespace DrevanKit
