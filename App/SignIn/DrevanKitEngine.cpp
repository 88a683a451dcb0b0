/*
 * Reads the client's cache and turns its rows into the app's own values, adding what the app needs
 * on top, such as lowercase search keys, the pinned flag and notice titles. Most reads follow one
 * path: await the client or its store, convert each row, return the list. Where the rows belong to
 * the read alone, their texts are moved instead of copied. The engine also keeps recently deleted
 * VM names, so that a refresh which brings such a VM back into the cache is followed by another
 * purge.
 */
#include "App/SignIn/DrevanKitEngine.h"
#include "Platform/Json.h"

#include <algorithm>
#include <chrono>

#include "DrevanKit/Store.h"
#include "Platform/Scheduler.h"
#include "Platform/Text.h"

#include <boost/json.hpp>

namespace orvek {

DrevanKitEngine::DrevanKitEngine(std::shared_ptr<DrevanKit::DrevanClient> client, platform::AppContext platform)
    : client_(std::move(client)), platform_(std::move(platform)) {}

// MARK: - Conversions

std::vector<std::string> DrevanKitEngine::parseTags(const std::string& tagsJSON) {
  // No tags at all is an ordinary case and is answered without parsing.
  if (tagsJSON.empty()) return {};
  boost::system::error_code ec;
  auto value = platform::parseJson(tagsJSON, ec);
  if (ec || !value.is_array()) return {};
  std::vector<std::string> tags;
  for (const auto& element : value.as_array()) {
    // One element that is not a string voids the whole list: ["pin", 3] gives no tags, not just
    // "pin".
    if (!element.is_string()) return {};
    tags.emplace_back(element.as_string());
  }
  return tags;
}

// Derives the search texts and tags, then moves the row's fields over. With VM "Dev", title "Fix"
// and tag "pin", searchName is "dev\nfix" and searchKey is "dev\nfix\npin"; a snippet and a draft
// would stand before the tags. The newline between parts keeps a one-line search from matching
// across two fields.
RecentConversation DrevanKitEngine::recentConversation(DrevanKit::RecentConversation row) {
  RecentConversation out;
  std::string name = platform::lowercased(row.vmName);
  if (row.title && !row.title->empty()) name += "\n" + platform::lowercased(*row.title);
  std::string key = name;
  if (row.snippet && !row.snippet->empty()) key += "\n" + platform::lowercased(*row.snippet);
  if (!row.draftText.empty()) key += "\n" + platform::lowercased(row.draftText);
  // Parsed here because tagsJSON is moved away further down.
  out.parsedTags = parseTags(row.tagsJSON);
  for (const auto& tag : out.parsedTags) key += "\n" + platform::lowercased(tag);
  // The match is exact and case-sensitive: a tag "Pin" is searchable but does not pin the
  // conversation.
  out.isPinned = std::find(out.parsedTags.begin(), out.parsedTags.end(), "pin") != out.parsedTags.end();
  out.searchName = std::move(name);
  out.searchKey = std::move(key);

  // From here on the row is being emptied, so anything derived from its texts has to be computed
  // above.
  out.conversationID = std::move(row.conversationID);
  out.vmName = std::move(row.vmName);
  out.title = std::move(row.title);
  out.updatedAt = row.updatedAt;
  out.working = row.working;
  out.model = std::move(row.model);
  out.snippet = std::move(row.snippet);
  out.drevanURL = std::move(row.drevanURL);
  out.vmEmoji = std::move(row.vmEmoji);
  out.vmIsRunning = row.vmIsRunning;
  out.parentConversationID = std::move(row.parentConversationID);
  out.parentTitle = std::move(row.parentTitle);
  out.isDraft = row.isDraft;
  out.draftText = std::move(row.draftText);
  out.tagsJSON = std::move(row.tagsJSON);
  out.activity = row.activity;
  out.lastAttentionAt = row.lastAttentionAt;
  out.unread = row.unread;
  out.turnInterrupted = row.turnInterrupted;
  // Set outright; no archived flag is read from the row.
  out.isArchived = false;
  return out;
}

namespace {

// Fills `out` (a default row) from the cache's row, so a feed read builds each row where it is kept.
void engineFillRecentVM(RecentVM& out, DrevanKit::RecentVM&& row) {
  out.searchName = platform::lowercased(row.vmName);
  std::string& key = out.searchKey;
  // The key starts as a copy of the lowercase name, then takes the tags and the comment, one per
  // line. All of this must precede the moves below, which empty the row's strings.
  key = out.searchName;
  for (const auto& tag : row.tags) {
    key += '\n';
    key += platform::lowercased(tag);
  }
  if (row.comment) {
    key += '\n';
    key += platform::lowercased(*row.comment);
  }
  out.vmName = std::move(row.vmName);
  out.status = std::move(row.status);
  out.httpsURL = std::move(row.httpsURL);
  out.drevanURL = std::move(row.drevanURL);
  out.image = std::move(row.image);
  out.tags = std::move(row.tags);
  out.unreadCount = row.unreadCount;
  out.lastActivityAt = row.lastActivityAt;
  out.emoji = std::move(row.emoji);
  out.comment = std::move(row.comment);
  out.conversationsFetched = row.conversationsFetched;
  out.activeConversationCount = row.activeConversationCount;
  // The kind goes through its raw value and back, so a value that vmShareKind does not recognise
  // is shown as the user's own VM.
  out.shareKind = DrevanWire::vmShareKind(DrevanWire::rawValue(row.shareKind)).value_or(VMShareKind::own);
  out.ownerEmail = std::move(row.ownerEmail);
  out.hasShellAccess = row.hasShellAccess;
}

}  // namespace

RecentVM DrevanKitEngine::recentVM(DrevanKit::RecentVM row) {
  RecentVM out;
  engineFillRecentVM(out, std::move(row));
  return out;
}

VMListItem DrevanKitEngine::vmListItem(DrevanWire::VMListItem record) {
  VMListItem out = std::move(record);
  // The same fallback as for feed rows, so a VM has the same share kind in the list and in the
  // feed.
  out.shareKind = DrevanWire::vmShareKind(DrevanWire::rawValue(out.shareKind)).value_or(VMShareKind::own);
  return out;
}

ConversationSummary DrevanKitEngine::conversationSummary(const DrevanWire::ConversationSummary& row) {
  ConversationSummary out;
  out.conversationID = row.conversationID;
  out.slug = row.slug;
  out.createdAt = row.createdAt;
  out.updatedAt = row.updatedAt;
  out.archived = row.archived;
  out.working = row.working;
  out.model = row.model;
  out.parentConversationID = row.parentConversationID;
  out.currentGeneration = row.currentGeneration;
  // The app's row holds plain strings here, so a missing text and an empty one can no longer be
  // told apart; the same goes for the draft and the snippet.
  out.tagsJSON = row.tagsJSON.value_or("");
  out.isDraft = row.isDraft;
  out.draftText = row.draftText.value_or("");
  out.snippet = row.snippet.value_or("");
  out.activity = row.activity;
  out.lastAttentionAt = row.lastAttentionAt;
  out.unread = row.unread;
  out.turnInterrupted = row.turnInterrupted;
  return out;
}

MessageSnapshot DrevanKitEngine::messageSnapshot(const DrevanKit::MessageSnapshot& row) {
  // The arguments are matched by position, and several neighbours are texts of like type, so a
  // swap could compile unnoticed. Keep this order the same as in the moving overload below.
  return MessageSnapshot(row.messageID, row.conversationID, row.vmName, row.sequenceID, row.type, row.createdAt,
                         row.endOfTurn, row.displayText, row.thinkingText, row.isToolUse, row.toolName,
                         row.toolInputSummary, row.toolUseID, row.toolResultText, row.screenshotPath,
                         row.screenshotWidth, row.screenshotHeight, row.displayData, row.userData, row.usageData,
                         row.llmData, row.generation, row.otherUsageData, row.toolBlockCount);
}

// Used when the caller gives its row up: texts are moved, while numbers, flags and times are
// copied. The row must not be read afterwards.
MessageSnapshot DrevanKitEngine::messageSnapshot(DrevanKit::MessageSnapshot&& row) {
  return MessageSnapshot(std::move(row.messageID), std::move(row.conversationID), std::move(row.vmName), row.sequenceID,
                         std::move(row.type), row.createdAt, row.endOfTurn, std::move(row.displayText),
                         std::move(row.thinkingText), row.isToolUse, std::move(row.toolName),
                         std::move(row.toolInputSummary), std::move(row.toolUseID), std::move(row.toolResultText),
                         std::move(row.screenshotPath), row.screenshotWidth, row.screenshotHeight,
                         std::move(row.displayData), std::move(row.userData), std::move(row.usageData),
                         std::move(row.llmData), row.generation, std::move(row.otherUsageData), row.toolBlockCount);
}

std::string DrevanKitEngine::backgroundJobText(const DrevanWire::BackgroundJobNotice& notice) {
  std::string label = notice.command.value_or("");
  // Only the first line of the command is shown: "make\nmake test" that failed with exit code 2
  // becomes "Background job failed (exit 2): make". A missing command leaves the label empty.
  if (auto newline = label.find('\n'); newline != std::string::npos) label.resize(newline);
  using State = DrevanWire::BackgroundJobNotice::State;
  switch (notice.state()) {
    case State::finished: return "Background job finished: " + label;
    case State::failed: return "Background job failed (exit " + std::to_string(notice.exitCode.value_or(0)) + "): " + label;
    case State::lost: return "Background job lost: " + label;
    // Leaves the switch for the neutral wording below. With no default branch, a compiler can warn
    // when a new state is not handled.
    case State::unknown: break;
  }
  return "Background job: " + label;
}

QueuedGhostMessage DrevanKitEngine::queuedGhostMessage(const DrevanWire::QueuedMessage& message) {
  QueuedGhostMessage out;
  out.id = message.id;
  out.text = message.text;
  if (message.sender) {
    ConversationMessageSource source;
    source.conversationID = message.sender->conversationID;
    source.slug = message.sender->slug;
    // Anything other than parent is treated as a subagent.
    source.relationship = message.sender->relationship == DrevanWire::MessageSender::Relationship::parent
                              ? ConversationMessageSource::Relationship::parent
                              : ConversationMessageSource::Relationship::subagent;
    out.source = std::move(source);
  }
  // Set for every kind of notice, but only a background job gets a title; for other kinds
  // noticeTitle keeps its default.
  out.isNotice = message.notice.has_value();
  if (message.notice) {
    if (const auto* job = std::get_if<DrevanWire::BackgroundJobNotice>(&message.notice->value)) {
      out.noticeTitle = backgroundJobText(*job);
    }
  }
  out.transcription = message.transcription;
  return out;
}

namespace {

// Converts rows one by one, keeping order and count. Only Out has to be named in a call; the rest
// is deduced. Rows are passed as const, so a converter that takes its argument by value works on a
// copy.
template <class Out, class In, class F>
std::vector<Out> mapAll(const std::vector<In>& rows, F convert) {
  std::vector<Out> out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(convert(row));
  return out;
}

// The store's read of messages made into snapshots, each row's texts moved over: a read of thousands of long
// replies is not held twice while it is converted.
std::vector<MessageSnapshot> snapshotsOf(std::vector<DrevanKit::MessageSnapshot>&& rows) {
  std::vector<MessageSnapshot> out;
  out.reserve(rows.size());
  // The std::move selects the overload that empties the row; without it each text would be copied.
  for (auto& row : rows) out.push_back(DrevanKitEngine::messageSnapshot(std::move(row)));
  // Moving leaves hollow rows in the caller's vector, and they are destroyed here instead of
  // lasting as long as that vector.
  rows.clear();
  return out;
}

}  // namespace

// MARK: - Reads

QCoro::Task<std::vector<RecentFeedItem>> DrevanKitEngine::recentFeedItems(std::int64_t limit) {
  auto rows = co_await client_->recentFeedItems(limit);
  std::vector<RecentFeedItem> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    // A row that is neither a VM nor a conversation is skipped, so the result can be shorter than
    // the rows read.
    if (const auto* vm = row.asVM()) {
      out.push_back(RecentFeedItem::vm(recentVM(*vm)));
    } else if (const auto* conversation = row.asConversation()) {
      out.push_back(RecentFeedItem::conversation(recentConversation(*conversation)));
    }
  }
  co_return out;
}

namespace {

// The snapshot is the load's own: its rows are moved into the app's values, not copied.
DrevanKitEngine::FeedLoad engineFeedLoadOf(DrevanKit::FeedSnapshot& snapshot) {
  DrevanKitEngine::FeedLoad out;
  out.items.reserve(snapshot.items.size());
  for (auto& row : snapshot.items) {
    if (auto* vm = std::get_if<DrevanKit::RecentVM>(&row.value)) {
      // The item is created in the list with an empty VM inside and then filled through the
      // reference, which saves moving a finished row into place. The reference is used before
      // anything else is appended, so growth of the list cannot invalidate it.
      auto& item = out.items.emplace_back(
          RecentFeedItem{std::variant<RecentVM, RecentConversation>(std::in_place_type<RecentVM>)});
      engineFillRecentVM(std::get<RecentVM>(item.value), std::move(*vm));
    } else if (auto* conversation = std::get_if<DrevanKit::RecentConversation>(&row.value)) {
      out.items.push_back(RecentFeedItem::conversation(DrevanKitEngine::recentConversation(std::move(*conversation))));
    }
  }
  out.vms.reserve(snapshot.vms.size());
  for (auto& vm : snapshot.vms) out.vms.push_back(DrevanKitEngine::vmListItem(std::move(vm)));
  out.stats = snapshot.stats;
  return out;
}

}  // namespace

QCoro::Task<DrevanKitEngine::FeedLoad> DrevanKitEngine::feedLoad(std::int64_t limit) {
  // Kept as a non-const local because engineFeedLoadOf moves the rows out of it.
  auto snapshot = co_await client_->feedSnapshot(limit);
  co_return engineFeedLoadOf(snapshot);
}

QCoro::Task<DrevanKitEngine::FeedUpdate> DrevanKitEngine::feedUpdate(std::optional<std::int64_t> sinceGeneration,
                                                                     std::int64_t limit) {
  auto update = co_await client_->feedUpdate(sinceGeneration, limit);
  // Generation, whole flag, VM names and tracked conversations pass through unchanged; only the
  // snapshot's rows are converted, by the same code as in feedLoad.
  FeedUpdate out;
  out.generation = update.generation;
  out.whole = update.whole;
  out.vmNames = std::move(update.vmNames);
  out.load = engineFeedLoadOf(update.snapshot);
  out.trackedConversations = update.trackedConversations;
  co_return out;
}

QCoro::Task<std::optional<RecentConversation>> DrevanKitEngine::assistantConversation() {
  auto row = co_await client_->assistantConversation();
  if (!row) co_return std::nullopt;
  co_return recentConversation(*row);
}

QCoro::Task<std::vector<RecentConversation>> DrevanKitEngine::recentConversations(std::int64_t limit) {
  auto store = client_->store();
  // A negative limit is raised to 0 before it reaches the store: -5 asks for 0 rows and 20 stays
  // 20. The lambda captures by value, so it does not depend on this coroutine's variables while it
  // runs.
  auto read = [store, limit] { return store->recentConversations(std::max<std::int64_t>(limit, 0)); };
  auto rows = co_await DrevanKit::Store::offload(read);
  co_return mapAll<RecentConversation>(rows, recentConversation);
}

QCoro::Task<std::vector<VMListItem>> DrevanKitEngine::vmListItems() {
  auto rows = co_await client_->allVMRecords();
  co_return mapAll<VMListItem>(rows, vmListItem);
}

QCoro::Task<std::vector<DrevanKit::VMSnapshot>> DrevanKitEngine::vmSnapshots() {
  co_return co_await client_->vmSnapshots();
}

QCoro::Task<std::vector<DrevanKit::VMSnapshot>> DrevanKitEngine::viewedOrNamedVMSnapshots(
    std::vector<std::string> vmNames) {
  co_return co_await client_->viewedOrNamedVMSnapshots(std::move(vmNames));
}

QCoro::Task<std::vector<ConversationSummary>> DrevanKitEngine::conversationSummaries(std::string vmName,
                                                                                     std::int64_t limit) {
  // A limit below 1 means no bound: 0 becomes an empty optional, while 50 is passed on as 50.
  // subagentSummaries follows the same rule.
  std::optional<std::int64_t> bound = limit >= 1 ? std::optional(limit) : std::nullopt;
  auto rows = co_await client_->conversationSummaries(vmName, bound);
  co_return mapAll<ConversationSummary>(rows, conversationSummary);
}

QCoro::Task<std::vector<ConversationSummary>> DrevanKitEngine::archivedConversationSummaries(std::string vmName,
                                                                                             std::int64_t limit) {
  // Here the limit goes to the client as given, without the rule for values below 1.
  auto rows = co_await client_->archivedConversationSummaries(vmName, limit);
  co_return mapAll<ConversationSummary>(rows, conversationSummary);
}

QCoro::Task<std::vector<ConversationSummary>> DrevanKitEngine::subagentSummaries(std::string vmName,
                                                                                 std::string parentConversationID,
                                                                                 std::int64_t limit) {
  std::optional<std::int64_t> bound = limit >= 1 ? std::optional(limit) : std::nullopt;
  auto rows = co_await client_->subagentSummaries(vmName, parentConversationID, bound);
  co_return mapAll<ConversationSummary>(rows, conversationSummary);
}

QCoro::Task<std::vector<MessageSnapshot>> DrevanKitEngine::latestMessageSnapshots(std::optional<std::string> vmName,
                                                                                  std::string conversationID,
                                                                                  std::int64_t limit) {
  auto store = client_->store();
  // Goes to the store directly, as recentConversations does. The VM name may be absent here,
  // unlike in the other message reads.
  auto read = [store, vmName, conversationID, limit] { return store->latestMessages(vmName, conversationID, limit); };
  auto rows = co_await DrevanKit::Store::offload(read);
  co_return snapshotsOf(std::move(rows));
}

QCoro::Task<std::vector<MessageSnapshot>> DrevanKitEngine::messageSnapshots(std::string vmName,
                                                                            std::string conversationID,
                                                                            std::int64_t limit) {
  // The same read as timedChatMessages with the timings dropped, so both give the same messages.
  auto timed = co_await timedChatMessages(std::move(vmName), std::move(conversationID), limit);
  co_return std::move(timed.messages);
}

QCoro::Task<DrevanKitEngine::TimedMessages> DrevanKitEngine::timedChatMessages(std::string vmName,
                                                                               std::string conversationID,
                                                                               std::int64_t limit) {
  auto [rows, timing] = co_await client_->latestMessagesTimed(vmName, conversationID, limit);
  // The clock starts after the await, so only the conversion is measured, not the wait for the
  // client. mediaTime is scaled from seconds to milliseconds.
  const double start = platform_.scheduler().mediaTime();
  TimedMessages out;
  out.messages = snapshotsOf(std::move(rows));
  const double convertMs = (platform_.scheduler().mediaTime() - start) * 1000.0;
  out.sqlMs = timing.sqlMs;
  // Conversion counts as decoding: 3 ms reported by the client plus 0.002 s spent here gives 5 ms.
  out.decodeMs = timing.decodeMs + convertMs;
  co_return out;
}

QCoro::Task<std::vector<MessageSnapshot>> DrevanKitEngine::messagesByID(std::vector<std::string> ids,
                                                                        std::string conversationID,
                                                                        std::string vmName) {
  // With no ids there is nothing to look up, so the client is not asked.
  if (ids.empty()) co_return std::vector<MessageSnapshot>{};
  auto rows = co_await client_->messages(ids, vmName, conversationID);
  co_return snapshotsOf(std::move(rows));
}

QCoro::Task<std::vector<MessageSnapshot>> DrevanKitEngine::initialChatMessages(std::string vmName,
                                                                               std::string conversationID,
                                                                               std::int64_t fromSequenceID,
                                                                               std::int64_t limit) {
  auto rows = co_await client_->messages(vmName, conversationID, fromSequenceID, limit);
  co_return snapshotsOf(std::move(rows));
}

QCoro::Task<std::optional<NextPromptSuggestion>> DrevanKitEngine::nextPromptSuggestion(std::string vmName,
                                                                                       std::string conversationID) {
  auto suggestion = co_await client_->nextPromptSuggestion(conversationID, vmName);
  if (!suggestion) co_return std::nullopt;
  // The fields are filled by position: text, the sequence ID it follows, then the quick replies.
  co_return NextPromptSuggestion{suggestion->text, suggestion->afterSequenceID, suggestion->quickReplies};
}

QCoro::Task<std::vector<QueuedGhostMessage>> DrevanKitEngine::queuedMessages(std::string vmName,
                                                                             std::string conversationID) {
  auto queued = co_await client_->queuedMessages(conversationID, vmName);
  co_return mapAll<QueuedGhostMessage>(queued, queuedGhostMessage);
}

// MARK: - Deleted VMs

QCoro::Task<void> DrevanKitEngine::tombstoneDeletedVM(std::string vmName) {
  // Recorded before the purge is awaited, so a refreshVMs that runs while the purge is under way
  // already finds the name.
  tombstones_.record(vmName, platform_.scheduler().nowWall());
  co_await client_->purgeVM(vmName);
}

QCoro::Task<void> DrevanKitEngine::refreshVMs() {
  // The order matters: the list is refreshed first, VMs missing from it are purged next, and
  // recently deleted ones come last, because the refresh may have put them back.
  co_await client_->refreshVMs();
  // The service's list is the truth: VMs it no longer names take their cached conversations with them, so that a
  // stale cache never crowds the feed with conversations of VMs that are gone.
  co_await client_->purgeUnlistedVMs();
  // Read after the awaits above, so a VM deleted while they ran is included. A VM deleted at
  // second 100 is still covered by a refresh at 130; at 160 its entry is 60 seconds old and is
  // dropped.
  const auto fresh = tombstones_.freshNames(platform_.scheduler().nowWall());
  for (const auto& name : fresh) {
    auto row = co_await client_->vm(name);
    // Purges only when the cache holds the VM again; otherwise the earlier purge still stands.
    if (row) co_await client_->purgeVM(name);
  }
}

}  // namespace orvek
