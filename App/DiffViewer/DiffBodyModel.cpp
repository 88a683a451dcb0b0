#include "App/DiffViewer/DiffBodyModel.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QMetaObject>
#include <QtCore/QThreadPool>

#include <algorithm>
#include <charconv>

#include "TolverDiffsHighlight/HighlightedDiff.h"
#include "TolverDiffsHighlight/resource_bundle_accessor.h"

namespace orvek {

namespace {

std::optional<std::int64_t> lineOf(const StyledLine& line) {
  if (line.newLineNumber) return line.newLineNumber;
  return line.oldLineNumber;
}

// Hands rows made on a worker to `take` on the main thread, through the application object (which outlives the
// model that asked for them); nothing when the application is gone.
template <typename Take>
void handRowsToMain(Take take, std::shared_ptr<const AnnotatedRows> rows) {
  QObject* context = QCoreApplication::instance();
  if (!context) return;
  QMetaObject::invokeMethod(
      context, [take = std::move(take), rows = std::move(rows)]() mutable { take(SharedRows(std::move(rows))); },
      Qt::QueuedConnection);
}

}  // namespace

std::optional<std::map<std::int64_t, TolverDiffs::IntRange>> expandedHunkMap(const std::set<std::string>& expanded,
                                                                             const std::string& entryID) {
  const std::string prefix = entryID + "#hunk-";
  std::map<std::int64_t, TolverDiffs::IntRange> map;
  for (const auto& id : expanded) {
    if (id.size() <= prefix.size() || id.compare(0, prefix.size(), prefix) != 0) continue;
    const char* begin = id.data() + prefix.size();
    const char* end = id.data() + id.size();
    std::int64_t n = 0;
    const auto [ptr, ec] = std::from_chars(begin, end, n);
    if (ec != std::errc() || ptr != end) continue;
    map[n] = TolverDiffs::IntRange{0, 10000};
  }
  if (map.empty()) return std::nullopt;
  return map;
}

RowCacheKey rowKeyFor(const DiffBodyInputs& inputs) {
  RowCacheKey key;
  key.entryID = inputs.entryID;
  key.layout = inputs.layout;
  if (inputs.meta) key.fingerprint = MetaFingerprint::of(*inputs.meta);
  key.expandUnchanged = inputs.expandUnchanged;
  const std::string prefix = inputs.entryID + "#hunk-";
  std::string expansion;
  // A std::set is already in ascending byte order.
  for (const auto& id : inputs.expandedSeparators) {
    if (id.compare(0, prefix.size(), prefix) != 0) continue;
    if (!expansion.empty()) expansion += ",";
    expansion += id;
  }
  key.expansion = std::move(expansion);
  key.themeKey = inputs.theme.get();
  return key;
}

AnnotatedRows computeRowsNow(const DiffBodyInputs& inputs) {
  if (!inputs.meta || !inputs.theme) return {};
  // Without a registry of its own the task builds (or takes) the shared one on its thread, never the main one.
  const auto registry = inputs.registry ? inputs.registry : TolverDiffsHighlight::sharedGrammarRegistry();
  if (!registry) return {};
  TolverDiffs::BaseDiffOptions options;
  options.diffStyle = TolverDiffs::DiffStyle::unified;
  options.themeType = TolverDiffs::ThemeTypes::system;
  options.disableFileHeader = true;
  options.expandUnchanged = inputs.expandUnchanged;
  options.hunkSeparators = TolverDiffs::HunkSeparators::simple;
  options.expandedHunks = expandedHunkMap(inputs.expandedSeparators, inputs.entryID);
  AnnotatedRows rows;
  if (inputs.layout == TolverDiffLayout::split) {
    rows = rowsFromEvents(TolverDiffsHighlight::highlightDiffSplit(*inputs.meta, *registry, *inputs.theme, options));
  } else {
    rows = rowsFromEvents(TolverDiffsHighlight::highlightDiffUnified(*inputs.meta, *registry, *inputs.theme, options));
  }
  rows = annotateChunks(std::move(rows), inputs.entryID);
  measureRowTexts(rows);
  return rows;
}

std::map<std::int64_t, std::vector<std::string>> highlightsByLine(const std::vector<CommitHighlights::Highlight>& highlights) {
  std::map<std::int64_t, std::vector<std::string>> out;
  for (const auto& h : highlights) out[h.line].push_back(h.comment);
  return out;
}

std::map<std::size_t, std::vector<DiffDraftComment>> draftCommentsByRow(const std::vector<DiffDraftComment>& drafts,
                                                                       const AnnotatedRows& rows) {
  std::map<std::size_t, std::vector<DiffDraftComment>> out;
  if (drafts.empty()) return out;
  std::map<std::int64_t, std::size_t> newSide;  // line rows and pairs' right lines
  std::map<std::int64_t, std::size_t> oldSide;  // line rows and pairs' left lines
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    if (const auto* line = row.line()) {
      if (const auto n = lineOf(*line)) {
        newSide.try_emplace(*n, i);
        oldSide.try_emplace(*n, i);
      }
    } else if (const auto* pair = row.pair()) {
      if (pair->right) {
        if (const auto n = lineOf(*pair->right)) newSide.try_emplace(*n, i);
      }
      if (pair->left) {
        if (const auto n = lineOf(*pair->left)) oldSide.try_emplace(*n, i);
      }
    }
  }
  for (const auto& draft : drafts) {
    if (!draft.subject.lines) {
      if (!rows.empty()) out[rows.size() - 1].push_back(draft);
      continue;
    }
    const std::int64_t upper = draft.subject.lines->upper;
    if (const auto it = newSide.find(upper); it != newSide.end()) {
      out[it->second].push_back(draft);
    } else if (const auto old = oldSide.find(upper); old != oldSide.end()) {
      out[old->second].push_back(draft);
    }
  }
  return out;
}

void afterRowsChange(DiffBodyModel& body, QObject* context, std::function<void()> then) {
  QPointer<QObject> guard(context);
  platform::withObservationTracking([&] { (void)body.rowsGeneration.get(); },
                                    [guard, then = std::move(then)] {
                                      QMetaObject::invokeMethod(
                                          qApp,
                                          [guard, then] {
                                            if (guard) then();
                                          },
                                          Qt::QueuedConnection);
                                    });
}

DiffBodyModel::DiffBodyModel(DiffBodyInputs inputs, MinimapModel* minimap, Runner runner)
    : inputs_(std::move(inputs)), minimap_(minimap), runner_(std::move(runner)), context_(std::make_unique<QObject>()) {
  if (!runner_) runner_ = [](std::function<void()> work) { QThreadPool::globalInstance()->start(std::move(work)); };
  key_ = rowKeyFor(inputs_);
}

DiffBodyModel::~DiffBodyModel() = default;

void DiffBodyModel::setInputs(DiffBodyInputs inputs) {
  inputs_ = std::move(inputs);
  key_ = rowKeyFor(inputs_);
}

void DiffBodyModel::evaluate() {
  SharedRows rows = RowCache::shared().lookup(key_);
  if (!rows && computed_ && computed_->first == key_) rows = computed_->second;
  if (rows) {
    // A task for an older key is of no use any more.
    running_.reset();
    const bool changed = rows != shown_;
    shown_ = rows;
    plain_.reset();
    plainKey_.reset();
    if (!readyKey_ || !(*readyKey_ == key_)) rowsReady(key_, rows);
    if (changed) rowsGeneration.increment();
    return;
  }
  readyKey_.reset();
  const bool showsPlain = shown_ && shown_ == plain_ && plainKey_ && *plainKey_ == key_;
  if (shown_ && !showsPlain) {
    // Rows of an earlier key are never shown for a new one.
    shown_.reset();
    plain_.reset();
    plainKey_.reset();
    rowsGeneration.increment();
  }
  startTask();
}

void DiffBodyModel::rowsReady(const RowCacheKey& key, SharedRows rows) {
  readyKey_ = key;
  if (minimap_) minimap_->update(*rows, key);
  if (!computed_ || !(computed_->first == key)) computed_ = std::make_pair(key, std::move(rows));
}

void DiffBodyModel::startTask() {
  if (running_ && runningKey_ == key_) return;
  if (running_) running_->end();
  if (RowCache::shared().lookup(key_)) return;
  running_ = std::make_unique<platform::TaskScope>();
  runningKey_ = key_;
  ++tasksStarted_;
  const RowCacheKey key = key_;
  const auto& meta = inputs_.meta;
  if (meta && inputs_.theme && meta->lang != std::optional<std::string>("text") &&
      meta->deletionLines.size() + meta->additionLines.size() >= kPlainFirstLines) {
    // A large file's rows without highlighting, made beside the highlighting (which takes far longer), so the file
    // shows at once. They are not cached: only the highlighted rows stand for the key.
    auto showPlain = running_->bind([this, key](SharedRows rows) {
      if (!(key == key_) || shown_) return;
      plain_ = rows;
      plainKey_ = key;
      shown_ = std::move(rows);
      rowsGeneration.increment();
    });
    runner_([inputs = inputs_, showPlain = std::move(showPlain)] {
      auto plainMeta = std::make_shared<TolverDiffs::FileDiffMetadata>(*inputs.meta);
      plainMeta->lang = "text";
      DiffBodyInputs plain = inputs;
      plain.meta = std::move(plainMeta);
      handRowsToMain(showPlain, std::make_shared<const AnnotatedRows>(computeRowsNow(plain)));
    });
  }
  // The task works on copies. Its result goes to a callback of the task's scope: the model may be gone by the time
  // the rows are ready, and the scope ends with it (or with a newer key).
  auto store = running_->bind([this, key](SharedRows rows) {
    // Ending the scope also stops the unhighlighted rows of a large file, should they come after these.
    running_.reset();
    RowCache::shared().store(rows, key);
    computed_ = std::make_pair(key, rows);
    evaluate();
  });
  runner_([inputs = inputs_, store = std::move(store)] {
    handRowsToMain(store, std::make_shared<const AnnotatedRows>(computeRowsNow(inputs)));
  });
}

int DiffBodyModel::digits() const {
  return shown_ && inputs_.layout == TolverDiffLayout::split ? lineNumberDigits(*shown_) : 0;
}

SplitShare DiffBodyModel::share() const {
  return shown_ && inputs_.layout == TolverDiffLayout::split ? splitShareForRows(*shown_) : SplitShare::even;
}

}  // namespace orvek
