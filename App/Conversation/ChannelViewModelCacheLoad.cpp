// Reading the open conversation's messages from the cache: the debounced fetch, the read windows, the change-journal
// catch-up, the Markdown pre-render and the older history.

#include "App/Conversation/ChannelViewModel.h"
#include "App/Conversation/ChannelViewModelPrivate.h"
#include "App/Services/AppServices.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "App/Networking/SyncTiming.h"
#include "App/SignIn/DrevanKitEngine.h"
#include "App/Markdown/MarkdownCaches.h"
#include "DrevanKit/Store.h"
#include "Platform/Logging.h"
#include "Platform/MainQueue.h"
#include "Platform/Scheduler.h"
#include "Platform/SerialExecutor.h"
#include "Platform/Text.h"
#include "App/Conversation/ConversationLog.h"

namespace orvek {

namespace {

// Serves two purposes: the size of the page read when a transcript opens at the bottom, and the
// margin that catchUpForFreshOpen keeps above a saved scroll place.
constexpr std::int64_t kNewestPageRows = 120;
// An append read that fills this page may have left rows behind, so fetchMessages then asks for a
// follow-up: 200 rows do, 199 do not.
constexpr std::int64_t kAppendPageRows = 200;
constexpr std::int64_t kEveryRow = std::numeric_limits<std::int64_t>::max();
// Caps the messages rendered ahead in one go, both for a fetch and for the older history. It does
// not limit how many messages reach the transcript.
constexpr std::size_t kMaxPrewarmMessages = 400;
// Requests that come within 50 ms of each other end in one read, because each new one cancels the
// task that is still waiting.
constexpr double kFetchDebounceSeconds = 0.05;

const platform::Logger& fetchLog() {
  static const platform::Logger logger("conversation");
  return logger;
}

// Negative input counts as zero, since a remainder of separately measured times can fall slightly
// below it: -0.3 gives 0 and 12.6 gives 13.
std::int64_t roundedMs(double ms) { return static_cast<std::int64_t>(std::llround(std::max(0.0, ms))); }

// Looks at the first message only, so it relies on a list holding messages of a single
// conversation. An empty list belongs to none.
bool belongsTo(const std::vector<MessageSnapshot>& messages, const std::optional<std::string>& conversationID) {
  return !messages.empty() && conversationID && messages.front().conversationID() == *conversationID;
}

// A list already in order costs one linear pass. The stable sort keeps messages that compare equal
// in the order they were read.
std::vector<MessageSnapshot> sortedInTranscriptOrder(std::vector<MessageSnapshot> list) {
  if (!std::is_sorted(list.begin(), list.end(), TranscriptMessages::comesBefore)) {
    std::stable_sort(list.begin(), list.end(), TranscriptMessages::comesBefore);
  }
  return list;
}

}  // namespace

// Work posted here runs one piece at a time, in turn, so Markdown rendering stays off the main
// thread.
platform::SerialExecutor& ChannelViewModel::backgroundExecutor() {
  static auto* executor = new platform::SerialExecutor("conversation-model-background");  // never destroyed: work may run at exit
  return *executor;
}

// The last request wins: it cancels the waiting task and raises the generation, and the new task
// carries that number along so that a superseded fetch can be told from the current one.
void ChannelViewModel::scheduleFetchMessages(FetchMode mode) {
  loading_.pendingFetchTask.peek().cancel();
  loading_.fetchGeneration.increment();
  const std::uint64_t generation = loading_.fetchGeneration.peek();
  const auto& shown = transcript_.derivation_.transcriptMessages().messages;
  const auto& open = selection_.conversationID().peek();
  // True when the transcript does not show the open conversation: nothing shown while one is open,
  // messages left while none is open, or messages of another one. An empty transcript with no
  // conversation open gives false.
  const bool showsOther = shown.empty() ? open.has_value() : (!open || shown.front().conversationID() != *open);
  auto task = tasks_.start([this, mode, generation, showsOther](platform::CancellationToken token) -> QCoro::Task<void> {
    // Only a refresh of what is already on screen waits. After a switch the user is looking at the
    // wrong or an empty transcript, so that read starts at once.
    if (!showsOther) co_await platform::sleep(platform::seconds(kFetchDebounceSeconds), token);
    if (token.isCancelled()) co_return;
    if (loading_.fetchGeneration.peek() != generation) co_return;
    co_await fetchMessages(mode, generation, std::nullopt, std::nullopt, 3, token);
  });
  loading_.pendingFetchTask.set(task);
}

// Lays the read rows over the shown messages by message ID: a known ID is replaced in place, a new
// one is added, and the result is put in transcript order. Shown [a, b] with rows [b2, c], where
// b2 has the ID of b, gives [a, b2, c].
std::vector<MessageSnapshot> ChannelLoadingState::mergeMessages(const std::vector<MessageSnapshot>& shown,
                                                             const std::vector<MessageSnapshot>& rows) {
  if (rows.empty()) return shown;
  std::vector<MessageSnapshot> merged;
  merged.reserve(shown.size() + rows.size());
  std::unordered_map<std::string, std::size_t> index;
  index.reserve(shown.size() + rows.size());
  for (const auto& m : shown) {
    // The map holds each ID's position in the merged list. The size is taken before the push, so
    // it is the index the message is about to get.
    auto [it, inserted] = index.emplace(m.messageID(), merged.size());
    if (inserted) {
      merged.push_back(m);
    } else {
      // For an ID that occurs twice in the shown list, the later message wins but keeps the
      // earlier one's position.
      merged[it->second] = m;
    }
  }
  bool appended = false;
  for (const auto& m : rows) {
    auto [it, inserted] = index.emplace(m.messageID(), merged.size());
    if (inserted) {
      merged.push_back(m);
      appended = true;
    } else {
      merged[it->second] = m;
    }
  }
  // Order is checked even when nothing was added, because a replacement can sort differently from
  // the message whose position it took.
  if (appended || !std::is_sorted(merged.begin(), merged.end(), TranscriptMessages::comesBefore)) {
    std::stable_sort(merged.begin(), merged.end(), TranscriptMessages::comesBefore);
  }
  return merged;
}

// The messages are taken by value because they move to the background executor. The caches are
// passed on as a bare pointer, so they must outlive the work.
QCoro::Task<void> ChannelViewModel::prewarmMarkdown(std::vector<MessageSnapshot> messages, MarkdownCaches& caches,
                                                    bool toShow) {
  if (messages.empty()) co_return;
  MarkdownCaches* target = &caches;
  auto warm = [messages = std::move(messages), target, toShow] {
    // Index of the first message that counts as about to be shown. With 50 messages and a
    // kShownAhead of 20 it would be 30; a list no longer than kShownAhead counts in full.
    const std::size_t shownFrom = toShow && messages.size() > kShownAhead ? messages.size() - kShownAhead : 0;
    for (std::size_t i = 0; i < messages.size(); ++i) {
      const auto& m = messages[i];
      if (m.isToolUse() || m.displayText().empty()) continue;
      const std::string key = MarkdownCaches::messageKey(m.conversationID(), m.sequenceID(), m.displayText());
      if (toShow && i >= shownFrom) {
        target->prewarmToShow(m.displayText(), key);
      } else {
        target->prewarm(m.displayText(), key);
      }
    }
  };
  // Waiting for the work to end lets callers apply messages only after their Markdown has been
  // through the caches.
  co_await platform::runOn(backgroundExecutor(), std::move(warm));
}

// Chooses how much history a newly opened conversation reads. Without a saved place, or at the
// bottom, the newest page is enough; a place without a sequence ID needs the whole conversation.
// Otherwise the read begins 120 sequence IDs above the place: 500 gives 380, and 50 is held at 0.
ChannelViewModel::CatchUp ChannelViewModel::catchUpForFreshOpen() const {
  auto anchor = selection_.scrollAnchorForCurrentConversation();
  if (!anchor || anchor->pinnedToBottom) return CatchUp::nothing();
  if (!anchor->sequenceID) return CatchUp::whole();
  return CatchUp::from(std::max<std::int64_t>(*anchor->sequenceID - kNewestPageRows, 0));
}

// Collects everything in one FetchRead and then hands it to applyFetch. The header, queue, job
// count and suggestion are read alongside the messages. An append merges new rows into the shown
// list; an initial read uses the change journal, a window or the whole conversation. Markdown is
// rendered before the result is applied.
QCoro::Task<bool> ChannelViewModel::fetchMessages(FetchMode mode, std::optional<std::uint64_t> generation,
                                                  std::optional<std::uint64_t> hydrationGeneration,
                                                  std::optional<CatchUp> catchUp, int retriesLeft,
                                                  platform::CancellationToken token) {
  // The coroutine uses the model after every suspension, so it holds a reference to it until it
  // ends.
  auto keepAlive = shared_from_this();
  // With no conversation open there is nothing to read: the transcript is emptied, the working
  // state is cleared and the answer is false.
  if (!selection_.conversationID().peek()) {
    auto params = makeDerivationParams(transcript_.derivation_.params().messageUser.has_value());
    messagesDidSet([params](TranscriptDerivation& d) { return d.replaceMessages(std::vector<MessageSnapshot>{}, params); });
    setWorking(false, "clearMessages");
    co_return false;
  }

  FetchRead read;
  // The conversation, the generations and the shown messages are noted before the first
  // suspension, because the selection and the live transcript can change while the reads run.
  read.conversationID = *selection_.conversationID().peek();
  read.selectionGeneration = selection_.conversationSelectionGeneration.peek();
  read.liveRevision = loading_.liveRevision.peek();
  read.shown = transcript_.derivation_.transcriptMessages().messages;
  const std::string conversation = read.conversationID;
  const std::string vm = selection_.vmName;
  auto engine = syncEngine;
  auto client = engine->client();
  const bool alreadyShown = belongsTo(read.shown, conversation);
  // Appending needs shown messages of this same conversation to continue from. Otherwise an append
  // request takes the initial path below.
  read.effectiveAppend = mode == FetchMode::appendSinceLatest && alreadyShown;

  // Side reads, concurrently with the message read.
  auto rowRead = [](std::shared_ptr<DrevanKit::DrevanClient> c, std::string v,
                    std::string id) -> QCoro::Task<std::optional<DrevanKit::ConversationHeader>> {
    // A failed side read gives an empty result, so it cannot spoil the message read. The three
    // readers below follow the same pattern.
    try {
      co_return co_await c->conversation(std::move(v), std::move(id));
    } catch (const std::exception&) {
      // Must come first in the handler: a cancellation has to end the fetch, not be logged as a
      // failure and answered with an empty result.
      platform::rethrowIfCancelled();
      platform::logCaughtFailure(conversationLog(), "fetchMessages");
      co_return std::nullopt;
    }
  };
  // These readers capture nothing and take their arguments by value, so each coroutine owns what
  // it uses while it runs beside the rest of the fetch.
  auto queueRead = [](std::shared_ptr<DrevanKitEngine> e, std::string v,
                      std::string id) -> QCoro::Task<std::vector<QueuedGhostMessage>> {
    try {
      co_return co_await e->queuedMessages(std::move(v), std::move(id));
    } catch (const std::exception&) {
      platform::rethrowIfCancelled();
      platform::logCaughtFailure(conversationLog(), "fetchMessages");
      co_return std::vector<QueuedGhostMessage>{};
    }
  };
  auto jobsRead = [](std::shared_ptr<DrevanKit::DrevanClient> c, std::string v,
                     std::string id) -> QCoro::Task<std::int64_t> {
    try {
      // An unknown job count is treated as no running jobs.
      co_return (co_await c->runningBackgroundJobs(std::move(id), std::move(v))).value_or(0);
    } catch (const std::exception&) {
      platform::rethrowIfCancelled();
      platform::logCaughtFailure(conversationLog(), "fetchMessages");
      co_return 0;
    }
  };
  auto suggestionRead = [](std::shared_ptr<DrevanKitEngine> e, std::string v,
                           std::string id) -> QCoro::Task<std::optional<NextPromptSuggestion>> {
    try {
      co_return co_await e->nextPromptSuggestion(std::move(v), std::move(id));
    } catch (const std::exception&) {
      platform::rethrowIfCancelled();
      platform::logCaughtFailure(conversationLog(), "fetchMessages");
      co_return std::nullopt;
    }
  };
  // QCoro tasks start when they are called, so these four reads are under way during the message
  // read and are only collected after it.
  auto rowTask = rowRead(client, vm, conversation);
  auto queueTask = queueRead(engine, vm, conversation);
  auto jobsTask = jobsRead(client, vm, conversation);
  auto suggestionTask = suggestionRead(engine, vm, conversation);

  // Captures by reference, unlike the readers above. That holds because each call is awaited on
  // the spot, while this coroutine's locals are alive.
  auto readFrom = [&](std::int64_t from) -> QCoro::Task<std::vector<MessageSnapshot>> {
    try {
      co_return sortedInTranscriptOrder(co_await engine->initialChatMessages(vm, conversation, from, kEveryRow));
    } catch (const std::exception&) {
      platform::rethrowIfCancelled();
      platform::logCaughtFailure(conversationLog(), "fetchMessages");
      co_return std::vector<MessageSnapshot>{};
    }
  };
  auto logRows = [&](std::size_t rows) {
    fetchLog().info("fetchMessages mode=initial rows=" + std::to_string(rows) + " conv=" + conversation);
  };
  auto timedRead = [&](std::int64_t limit) -> QCoro::Task<std::vector<MessageSnapshot>> {
    const double start = appContext.scheduler().mediaTime();
    DrevanKitEngine::TimedMessages timed;
    try {
      timed = co_await engine->timedChatMessages(vm, conversation, limit);
    } catch (const std::exception&) {
      platform::rethrowIfCancelled();
      platform::logCaughtFailure(conversationLog(), "fetchMessages");
      timed = {};
    }
    const double totalMs = (appContext.scheduler().mediaTime() - start) * 1000.0;
    // The first part is what remains of the total after SQL and decoding, which is mostly waiting:
    // 50 ms in total with 20 ms of SQL and 10 ms of decoding leaves 20 ms.
    ChatOpenTimer::ReadSplit split{roundedMs(totalMs - timed.sqlMs - timed.decodeMs), roundedMs(timed.sqlMs),
                                   roundedMs(timed.decodeMs)};
    services.diagnostics.chatOpenTimer->noteRead(
        conversation, static_cast<std::int64_t>(timed.messages.size()), split);
    logRows(timed.messages.size());
    co_return sortedInTranscriptOrder(std::move(timed.messages));
  };

  if (read.effectiveAppend) {
    // The shown list cannot be empty here, since belongsTo is false for an empty one.
    const std::int64_t last = read.shown.back().sequenceID();
    std::vector<MessageSnapshot> rows;
    try {
      rows = co_await engine->initialChatMessages(vm, conversation, last, kAppendPageRows);
    } catch (const std::exception&) {
      platform::rethrowIfCancelled();
      platform::logCaughtFailure(conversationLog(), "fetchMessages");
      rows.clear();
    }
    if (!rows.empty()) {
      fetchLog().info("fetchMessages mode=append rows=" + std::to_string(rows.size()) +
                      " fromSeq=" + std::to_string(last) + " conv=" + conversation);
      read.followUpAppend = static_cast<std::int64_t>(rows.size()) >= kAppendPageRows;
      // Merging by ID means a row that is already shown replaces itself and is not shown twice.
      read.messages = loading_.mergeMessages(read.shown, rows);
    } else {
      fetchLog().info("fetchMessages mode=append rows=0 (no-op) conv=" + conversation);
      // In either case the result is the complete list and not just the new rows, so an empty read
      // must carry the shown messages over.
      read.messages = read.shown;
    }
  } else {
    // The catch-up: a retry's, else a full read of a shown transcript, else the window around the scroll place.
    std::optional<CatchUp> window;
    if (catchUp) {
      window = catchUp;
      // The window is kept with the result so that a retry can read the same range again, even if
      // the scroll place has moved since.
      read.retryCatchUp = catchUp;
    } else if (alreadyShown) {
      // The window stays unset on this path. It becomes the whole conversation further down, if
      // neither the journal nor the narrower read settles the matter.
      read.retryCatchUp.reset();
    } else {
      window = catchUpForFreshOpen();
      read.retryCatchUp = window;
    }
    // A catch-up that was passed in overrules the shown transcript, so a retry reads its own
    // window even when messages are already on screen.
    const bool treatAsShown = alreadyShown && !catchUp;
    // The mark is taken before the messages are read. A change landing between the two is then
    // newer than the mark and turns up in the next catch-up; a mark taken afterwards would hide
    // it.
    read.changeMark = (co_await client->latestMessageChangeID()).value_or(0);
    bool done = false;
    if (treatAsShown) {
      // The journal can only tell what changed since a mark held for this same conversation, and
      // it is left aside while older history is still loading.
      if (!loading_.olderMessagesTask.isValid() && loading_.heldChangeMark && loading_.heldChangeMark->conversationID == conversation) {
        // If the journal read fails, the unknown answer leads to one of the fuller reads below.
        DrevanKit::MessageChanges changes = DrevanKit::MessageChanges::unknown();
        try {
          changes = co_await client->messageChanges(loading_.heldChangeMark->mark, vm, conversation);
        } catch (const std::exception&) {
          platform::rethrowIfCancelled();
          platform::logCaughtFailure(conversationLog(), "fetchMessages");
          changes = DrevanKit::MessageChanges::unknown();
        }
        // Checked a second time because an older-history task may have started while the journal
        // was being read.
        if (!(loading_.olderMessagesTask.isValid() && !read.shown.empty())) {
          // Nothing changed since the mark, so the shown messages stand and no row is read.
          if (changes.kind == DrevanKit::MessageChanges::Case::none) {
            read.messages = read.shown;
            logRows(0);
            services.diagnostics.chatOpenTimer->noteRead(conversation, 0);
            read.recordCatchUp = CatchUp::nothing();
            read.holdsMark = true;
            read.prewarmOlder = true;
            done = true;
          } else if (changes.kind == DrevanKit::MessageChanges::Case::from) {
            const std::int64_t s = changes.fromSequenceID;
            auto rows = co_await readFrom(s);
            // Keeps what lies before the first change and takes the rest from the cache. With
            // messages 1 to 10 shown and a change from 8, 1 to 7 stay and 8 onwards are read
            // again, so a message deleted there disappears. Stopping at the first match relies on
            // ascending sequence IDs.
            for (const auto& m : read.shown) {
              if (m.sequenceID() >= s) break;
              read.messages.push_back(m);
            }
            read.messages.insert(read.messages.end(), rows.begin(), rows.end());
            read.messages = TranscriptMessages::normalized(std::move(read.messages));
            logRows(read.messages.size());
            services.diagnostics.chatOpenTimer->noteRead(
                conversation, static_cast<std::int64_t>(read.messages.size()));
            read.recordCatchUp = CatchUp::from(s);
            read.holdsMark = true;
            read.prewarmOlder = true;
            done = true;
          }
        }
      }
      // While older history is loading, the read starts at the first shown message. This keeps the
      // front of the list where prewarmOlderMessages expects it; a full read would move it and the
      // older rows would not be applied.
      if (!done && loading_.olderMessagesTask.isValid() && !read.shown.empty()) {
        const std::int64_t first = read.shown.front().sequenceID();
        read.messages = co_await readFrom(first);
        logRows(read.messages.size());
        services.diagnostics.chatOpenTimer->noteRead(
            conversation, static_cast<std::int64_t>(read.messages.size()));
        read.recordCatchUp = CatchUp::from(first);
        done = true;
      }
      if (!done) {
        window = CatchUp::whole();
      }
    }
    if (!done) {
      // The window is set on every path that gets here: from the retry, from the fresh open, or as
      // the whole conversation just above.
      switch (window->kind) {
        case CatchUp::Kind::from:
          read.messages = co_await readFrom(window->sequenceID);
          logRows(read.messages.size());
          services.diagnostics.chatOpenTimer->noteRead(
              conversation, static_cast<std::int64_t>(read.messages.size()));
          read.prewarmOlder = true;
          break;
        case CatchUp::Kind::nothing:
          read.messages = co_await timedRead(kNewestPageRows);
          // A page of exactly 120 rows suggests that older ones exist. With 119 the whole
          // conversation has been read and nothing is left to fetch.
          read.prewarmOlder = static_cast<std::int64_t>(read.messages.size()) == kNewestPageRows;
          break;
        case CatchUp::Kind::whole:
          read.messages = co_await timedRead(kEveryRow);
          if (treatAsShown) read.recordCatchUp = CatchUp::whole();
          break;
      }
      read.holdsMark = true;
    }
    read.freshFromWindow = !treatAsShown && window && window->kind == CatchUp::Kind::from;
  }

  read.row = co_await std::move(rowTask);
  read.queued = co_await std::move(queueTask);
  read.runningJobs = co_await std::move(jobsTask);
  read.suggestion = co_await std::move(suggestionTask);

  // Pre-render the Markdown of the messages the transcript does not show yet in this form.
  if (!read.messages.empty()) {
    const double start = appContext.scheduler().mediaTime();
    std::unordered_map<std::string, const MessageSnapshot*> shownByID;
    shownByID.reserve(read.shown.size());
    for (const auto& m : read.shown) shownByID.emplace(m.messageID(), &m);
    // A message counts as new if its ID is not shown or its content differs. The map points into
    // the shown list, which must stay unchanged until the choice is made.
    auto isNew = [&](const MessageSnapshot& m) {
      auto it = shownByID.find(m.messageID());
      return it == shownByID.end() || !(*it->second == m);
    };
    std::vector<MessageSnapshot> chosen;
    // A window read begins a little above the scroll place, so its oldest messages are needed
    // first; otherwise the newest ones are. Of 1000 new messages, the first case picks 1 to 400
    // and the second 601 to 1000.
    if (read.freshFromWindow) {
      for (const auto& m : read.messages) {
        if (chosen.size() >= kMaxPrewarmMessages) break;
        if (isNew(m)) chosen.push_back(m);
      }
    } else {
      for (auto it = read.messages.rbegin(); it != read.messages.rend() && chosen.size() < kMaxPrewarmMessages; ++it) {
        if (isNew(*it)) chosen.push_back(*it);
      }
      // These were gathered from the newest backwards, so this restores transcript order.
      std::reverse(chosen.begin(), chosen.end());
    }
    read.prewarmedCount = static_cast<std::int64_t>(chosen.size());
    co_await prewarmMarkdown(std::move(chosen), markdownCaches);
    read.prewarmMs = (appContext.scheduler().mediaTime() - start) * 1000.0;
  }

  // Awaiting here, and not just passing the task on, keeps this frame and its hold on the model
  // alive until the result is applied.
  co_return co_await applyFetch(std::move(read), mode, generation, hydrationGeneration, retriesLeft, token);
}

// Reads the history before the given sequence ID, renders the newest part of it and puts all of it
// in front of the transcript, provided the transcript still begins at that ID. A new call replaces
// one that is still running.
void ChannelViewModel::prewarmOlderMessages(const std::string& conversation, std::int64_t before) {
  loading_.olderMessagesTask.cancel();
  // Leaving a conversation and coming back gives the same ID but a new generation, so both are
  // compared before the rows are applied.
  const std::uint64_t selection = selection_.conversationSelectionGeneration.peek();
  auto engine = syncEngine;
  const std::string vm = selection_.vmName;
  // The body has to recognise its own task later, but the handle exists only once start returns.
  // The shared holder is captured first and filled afterwards.
  auto task = std::make_shared<Task>();
  *task = tasks_.start([this, engine, vm, conversation, before, selection,
                        task](platform::CancellationToken token) -> QCoro::Task<void> {
    // The clock is asked for at each reading: the installed one may change while the task waits.
    const double start = appContext.mediaTime();
    std::vector<MessageSnapshot> older;
    try {
      auto rows = co_await tasks_.guard(engine->client()->messagesBefore(vm, conversation, before, kEveryRow));
      older.reserve(rows.size());
      for (auto& r : rows) older.push_back(DrevanKitEngine::messageSnapshot(std::move(r)));
      rows.clear();
      older = sortedInTranscriptOrder(std::move(older));
    } catch (const std::exception&) {
      platform::rethrowIfCancelled();
      platform::logCaughtFailure(conversationLog(), "prewarmOlderMessages");
      older.clear();
    }
    // Only the last 400 older messages are rendered ahead, being the ones next to what is shown:
    // of 1000 rows, indexes 600 to 999. The rest still join the transcript.
    std::vector<MessageSnapshot> newest(
        older.size() > kMaxPrewarmMessages ? older.end() - static_cast<std::ptrdiff_t>(kMaxPrewarmMessages)
                                           : older.begin(),
        older.end());
    co_await tasks_.guard(prewarmMarkdown(std::move(newest), markdownCaches));
    // A later call may already have stored its own task, which must not be cleared by this one.
    auto clear = [&] {
      if (loading_.olderMessagesTask == *task) loading_.olderMessagesTask = Task();
    };
    if (token.isCancelled()) {
      clear();
      co_return;
    }
    const auto& current = transcript_.derivation_.transcriptMessages().messages;
    // Putting rows in front is right only if the list still starts at the sequence ID they were
    // read up to. Otherwise there could be a gap or repeated messages.
    const bool applies = selection_.conversationID().peek() == conversation &&
                         selection_.conversationSelectionGeneration.peek() == selection && !current.empty() &&
                         current.front().conversationID() == conversation && current.front().sequenceID() == before &&
                         !older.empty();
    if (applies) {
      const auto readyMs = roundedMs((appContext.mediaTime() - start) * 1000.0);
      const double applyStart = appContext.mediaTime();
      const auto rows = static_cast<std::int64_t>(older.size());
      // The combined list is complete before messagesDidSet runs, because current refers to the
      // very messages being replaced.
      std::vector<MessageSnapshot> list = std::move(older);
      list.insert(list.end(), current.begin(), current.end());
      auto params = makeDerivationParams(transcript_.derivation_.params().messageUser.has_value());
      messagesDidSet(
          [&list, &params](TranscriptDerivation& d) { return d.replaceMessages(std::move(list), params); });
      const auto mainMs = roundedMs((appContext.mediaTime() - applyStart) * 1000.0);
      services.diagnostics.syncTiming->note("older",
                                            {{"conv", conversation},
                                             {"rows", std::to_string(rows)},
                                             {"ready", std::to_string(readyMs)},
                                             {"main", std::to_string(mainMs)}});
    }
    // fetchMessages picks a narrower read while this task is set, so it is cleared whether or not
    // the rows were applied.
    clear();
  });
  loading_.olderMessagesTask = *task;
}

}  // namespace orvek
