/*
 * Gathers the palette's candidates, has them ranked and publishes the outcome in results,
 * highlight and keyboardTarget. A new query, the loaded chats and each batch of text hits all lead
 * to rerank(), which takes a fresh snapshot of the candidates and replaces the ranking under way.
 * The text search runs beside it as a task of its own, restarted by setQuery() and feeding
 * textHits_. Both tasks look at their token after waiting, so a cancelled one leaves the state
 * alone.
 */
#include "App/Commands/CommandPalette.h"

#include <set>

#include "Platform/MainQueue.h"
#include "Platform/SerialExecutor.h"

namespace orvek {

namespace {

// Counts UTF-8 code points by skipping continuation bytes, which have the form 10xxxxxx. "né" is
// three bytes but counts as 2, so it is still too short for a text search.
std::size_t characterCount(const std::string& text) {
  std::size_t n = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

}  // namespace

CommandPaletteModel::CommandPaletteModel(Sources sources, Ranker ranker)
    : sources_(std::move(sources)), ranker_(ranker ? std::move(ranker) : backgroundRanker()) {}

CommandPaletteModel::~CommandPaletteModel() {
  ranking_.cancel();
  searching_.cancel();
}

namespace {

// One ranking handed to the background executor; shared so the work owns its input wherever it runs.
struct RankJob {
  std::vector<PaletteRanker::Entry> entries;
  std::string query;
  platform::CancellationToken token;
};

QCoro::Task<std::vector<std::size_t>> rankInBackground(std::shared_ptr<const RankJob> job) {
  // Made on first use and kept for the process: the palettes' rankings run there one after another.
  static auto* executor = new platform::SerialExecutor("palette-ranking");
  // The answer comes back through a channel, so a run that is cancelled or dropped meanwhile is never resumed by
  // the executor: the work only yields into a channel that may have gone.
  auto channel = std::make_shared<platform::AsyncChannel<std::vector<std::size_t>>>();
  auto producer = channel->producer();
  executor->post([job, producer] {
    // The token is passed by address; the job captured by this closure keeps it alive for as long
    // as the ranking runs.
    producer.yield(PaletteRanker::rank(job->entries, job->query, PaletteRanker::kLimit, &job->token));
    producer.finish();
  });
  std::optional<std::vector<std::size_t>> order = co_await channel->next(job->token);
  // No value from the channel becomes an empty order. rerank() checks its token before using the
  // order, so a cancelled run does not empty the list.
  co_return order ? std::move(*order) : std::vector<std::size_t>{};
}

}  // namespace

CommandPaletteModel::Ranker CommandPaletteModel::backgroundRanker() {
  return [](std::vector<PaletteRanker::Entry> entries, std::string query, platform::CancellationToken token) {
    return rankInBackground(std::make_shared<const RankJob>(RankJob{std::move(entries), std::move(query), token}));
  };
}

void CommandPaletteModel::start() {
  platform::assertMainThread();
  // The base items are ranked at once, without waiting for the chats, which join through a second
  // ranking when they have loaded.
  rerank();
  if (sources_.loadChats) {
    tasks_.start([this]() -> QCoro::Task<void> {
      auto chats = co_await tasks_.guard(sources_.loadChats());
      chats_ = std::move(chats);
      rerank();
    });
  }
  restartSearch();
}

void CommandPaletteModel::setQuery(std::string text) {
  platform::assertMainThread();
  // Setting the same text again changes nothing, so the highlight stays and a running search goes
  // on.
  if (!query.set(std::move(text))) return;
  rerank();
  restartSearch();
}

std::vector<PaletteItem> CommandPaletteModel::allItems() const {
  std::vector<PaletteItem> items = sources_.baseItems;
  items.insert(items.end(), chats_.begin(), chats_.end());
  // Hits count only while the trimmed query is the one they were found for. Older hits may stay in
  // textHits_ until the next search answers, but they are left out here.
  if (textHitsQuery_ == PaletteRanker::trimmedQuery(query.peek())) {
    items.insert(items.end(), textHits_.begin(), textHits_.end());
  }
  return items;
}

void CommandPaletteModel::rerank() {
  ranking_.cancel();
  // The candidates stay with the run: its positions are mapped back to these very items.
  auto items = std::make_shared<const std::vector<PaletteItem>>(allItems());
  // The query is copied along with the items, since it may change while the ranker is working.
  auto text = std::make_shared<const std::string>(query.peek());
  ranking_ = tasks_.start([this, items, text](platform::CancellationToken token) -> QCoro::Task<void> {
    auto order = co_await tasks_.guard(ranker_(PaletteRanker::entries(*items), *text, token));
    if (token.isCancelled()) co_return;
    results.setAlways(PaletteRanker::apply(*items, order));
    // The old highlight is a position in the old list, so it goes back to the first row together
    // with the new results.
    highlight.setAlways(0);
    keyboardTarget.setAlways(std::nullopt);
    ranked.set(true);
  });
}

void CommandPaletteModel::restartSearch() {
  searching_.cancel();
  std::string trimmed = PaletteRanker::trimmedQuery(query.peek());
  // The query is measured in characters, not bytes, and one of two or fewer drops the hits and
  // starts no search.
  if (characterCount(trimmed) <= 2) {
    if (!textHits_.empty()) textHits_.clear();
    return;
  }
  searching_ = tasks_.start([this, trimmed = std::move(trimmed)](platform::CancellationToken token) {
    return search(trimmed, token);
  });
}

QCoro::Task<void> CommandPaletteModel::search(std::string trimmed, platform::CancellationToken token) {
  // The wait is the debounce: an edit within it cancels this task, so the search source is asked
  // only after typing has paused.
  co_await platform::sleep(platform::seconds(kSearchDelaySeconds), token);
  if (token.isCancelled() || !sources_.searchText) co_return;
  std::map<std::string, std::string> titles;
  for (const auto& chat : chats_) {
    if (chat.chatKey) titles[*chat.chatKey] = chat.title;
  }
  auto channel = sources_.searchText(trimmed, titles);
  if (!channel) co_return;
  // Ids are remembered across all batches of this search, so a hit that comes twice is listed
  // once.
  std::set<std::string> seen;
  bool first = true;
  while (auto batch = co_await channel->next(token)) {
    if (token.isCancelled()) co_return;
    if (first) {
      textHits_.clear();
      textHitsQuery_ = trimmed;
      first = false;
    }
    for (auto& item : *batch) {
      if (seen.insert(item.id).second) textHits_.push_back(std::move(item));
    }
    ++textBatches_;
    // This replaces the ranking task only; the search goes on with its next batch.
    rerank();
  }
  if (token.isCancelled()) co_return;
  // The stream ended without a batch. The older hits are dropped and the count still moves, so a
  // search that found nothing also shows as answered.
  if (first) {
    textHits_.clear();
    textHitsQuery_ = trimmed;
    ++textBatches_;
    rerank();
  }
}

void CommandPaletteModel::move(int delta) {
  const int count = static_cast<int>(results.peek().size());
  if (count == 0) return;
  // Wraps at both ends, and the second % is needed because C++ keeps the sign: with 5 rows, -1
  // from row 0 gives -1 % 5 = -1, then 4, the last row.
  const int next = ((highlight.peek() + delta) % count + count) % count;
  highlight.set(next);
  keyboardTarget.setAlways(results.peek()[static_cast<std::size_t>(next)].id);
}

void CommandPaletteModel::runHighlighted(OpenPlace place) {
  const int index = highlight.peek();
  const auto& list = results.peek();
  // With no results the highlight is still 0, so this check is what makes Return do nothing on an
  // empty list.
  if (index < 0 || index >= static_cast<int>(list.size())) return;
  run(list[static_cast<std::size_t>(index)], place);
}

void CommandPaletteModel::run(const PaletteItem& item, OpenPlace place) {
  // The palette goes first; the item's action may outlive it.
  const auto action = item.run;
  // Copied like the action, because dismiss() may destroy this object and the item, which can be a
  // reference into results.
  const auto opening = sources_.opening;
  dismiss();
  if (opening) {
    opening(place, action);
  } else if (action) {
    action();
  }
}

void CommandPaletteModel::dismiss() {
  if (sources_.onDismiss) sources_.onDismiss();
}

OpenPlace CommandPaletteModel::placeForClick(Qt::MouseButton button, Qt::KeyboardModifiers modifiers) {
  // Tested before the modifiers, so a right click with Alt or Ctrl held still opens in the current
  // tab.
  if (button == Qt::RightButton || button == Qt::NoButton) return OpenPlace::current;
  if (modifiers.testFlag(Qt::AltModifier)) return OpenPlace::split;
  if (modifiers.testFlag(Qt::ControlModifier)) return OpenPlace::newTab;
  return OpenPlace::current;
}

QString CommandPaletteModel::subtitleRichText(const std::string& subtitle) {
  const QString text = QString::fromStdString(subtitle);
  const auto plain = [](QString piece) {
    piece.remove(QChar(0x02));
    piece.remove(QChar(0x03));
    return piece.toHtmlEscaped();
  };
  // Every piece after the first begins right behind an opening mark. "a", U+0002, "b", U+0003, "c"
  // splits into "a" and "b", U+0003, "c", and comes out as a<b>b</b>c.
  const QStringList pieces = text.split(QChar(0x02));
  QString out = plain(pieces.front());
  for (qsizetype i = 1; i < pieces.size(); ++i) {
    const QString& piece = pieces[i];
    const auto end = piece.indexOf(QChar(0x03));
    // An opening mark without a closing one makes nothing bold.
    if (end < 0) {
      out += plain(piece);
      continue;
    }
    out += QStringLiteral("<b>") + plain(piece.left(end)) + QStringLiteral("</b>") + plain(piece.mid(end + 1));
  }
  return out;
}

}  // namespace orvek
