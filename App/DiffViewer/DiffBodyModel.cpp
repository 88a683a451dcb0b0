#include "App/DiffViewer/DiffBodyModel.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QMetaObject>
#include <QtCore/QThreadPool>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <tuple>

#include "TolverDiffs/Saturating.h"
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

// The inputs of a large file's rows without highlighting: its language set to plain text.
DiffBodyInputs plainInputsOf(const DiffBodyInputs& inputs) {
  auto plainMeta = std::make_shared<TolverDiffs::FileDiffMetadata>(*inputs.meta);
  plainMeta->lang = "text";
  DiffBodyInputs plain = inputs;
  plain.meta = std::move(plainMeta);
  return plain;
}

// A hunk's first content blocks, as many as make at least `rows` rows (all of them when it holds fewer), as a hunk of
// their own that ends after them: its counts are those of the blocks kept, and its last line is no file's last line.
TolverDiffs::Hunk firstBlocksOf(const TolverDiffs::Hunk& h, std::size_t rows, bool split) {
  TolverDiffs::Hunk out = h;
  out.hunkContent.clear();
  out.deletionCount = out.additionCount = out.deletionLines = out.additionLines = 0;
  out.splitLineCount = out.unifiedLineCount = 0;
  for (const auto& block : h.hunkContent) {
    if (static_cast<std::size_t>(split ? out.splitLineCount : out.unifiedLineCount) >= rows) break;
    out.hunkContent.push_back(block);
    if (const auto* ctx = std::get_if<TolverDiffs::ContextContent>(&block)) {
      const std::int64_t n = std::max<std::int64_t>(ctx->lines, 0);
      out.deletionCount += n;
      out.additionCount += n;
      out.splitLineCount += n;
      out.unifiedLineCount += n;
    } else {
      const auto& ch = std::get<TolverDiffs::ChangeContent>(block);
      const std::int64_t d = std::max<std::int64_t>(ch.deletions, 0), a = std::max<std::int64_t>(ch.additions, 0);
      out.deletionCount += d;
      out.additionCount += a;
      out.deletionLines += d;
      out.additionLines += a;
      out.splitLineCount += std::max(d, a);
      out.unifiedLineCount += d + a;
    }
  }
  if (out.hunkContent.size() < h.hunkContent.size()) out.noEOFCRAdditions = out.noEOFCRDeletions = false;
  return out;
}

// The inputs of a large file's first rows without highlighting: its first hunks, as many as fill `rows` rows (with
// the unchanged lines before each one when those are unfolded), the last of them cut after the content blocks that
// fill them when it holds far more (a file changed all over makes one hunk of all its lines), and the lines up to the
// end of the last of them, so that nothing follows it. Their rows are the first rows of the whole file's (but for the
// mark a jump to the next chunk lands on, which may fall among them). Nothing when they would be all of the file's
// rows, when the first hunks make far more rows than asked for (a long run of unchanged lines shown above them, or one
// block of far more lines), or when one side of the file is empty.
std::optional<DiffBodyInputs> headInputsOf(const DiffBodyInputs& inputs, std::size_t rows) {
  const auto& meta = *inputs.meta;
  if (meta.deletionLines.empty() || meta.additionLines.empty()) return std::nullopt;
  const bool unfolded = inputs.expandUnchanged || expandedHunkMap(inputs.expandedSeparators, inputs.entryID);
  const bool split = inputs.layout == TolverDiffLayout::split;
  const auto clampedRows = [](std::int64_t n) {
    return static_cast<std::size_t>(std::clamp<std::int64_t>(n, 0, std::int64_t{1} << 40));
  };
  std::vector<TolverDiffs::Hunk> taken;
  std::size_t made = 0;
  bool cut = false;
  while (taken.size() < meta.hunks.size() && made < rows) {
    const auto& h = meta.hunks[taken.size()];
    const std::size_t before = 1 + clampedRows(unfolded ? h.collapsedBefore : 0);
    const std::size_t own = clampedRows(split ? h.splitLineCount : h.unifiedLineCount);
    if (made + before + own > 2 * rows && made + before < rows) {
      taken.push_back(firstBlocksOf(h, rows - made - before, split));
      const auto& part = taken.back();
      cut = part.hunkContent.size() < h.hunkContent.size();
      made += before + clampedRows(split ? part.splitLineCount : part.unifiedLineCount);
      break;
    }
    taken.push_back(h);
    made += before + own;
  }
  if (taken.empty()) return std::nullopt;
  const auto& last = taken.back();
  const std::int64_t deletionEnd = TolverDiffs::satAdd(last.deletionLineIndex, last.deletionCount);
  const std::int64_t additionEnd = TolverDiffs::satAdd(last.additionLineIndex, last.additionCount);
  if ((taken.size() == meta.hunks.size() && !cut) || made > 4 * rows || deletionEnd <= 0 || additionEnd <= 0 ||
      deletionEnd > static_cast<std::int64_t>(meta.deletionLines.size()) ||
      additionEnd > static_cast<std::int64_t>(meta.additionLines.size())) {
    return std::nullopt;
  }
  auto head = std::make_shared<TolverDiffs::FileDiffMetadata>();
  head->name = meta.name;
  head->prevName = meta.prevName;
  head->lang = "text";
  head->type = meta.type;
  head->isPartial = meta.isPartial;
  head->cacheKey = meta.cacheKey;
  head->hunks = std::move(taken);
  head->splitLineCount = meta.splitLineCount;
  head->unifiedLineCount = meta.unifiedLineCount;
  head->deletionLines.assign(meta.deletionLines.begin(), meta.deletionLines.begin() + static_cast<std::ptrdiff_t>(deletionEnd));
  head->additionLines.assign(meta.additionLines.begin(), meta.additionLines.begin() + static_cast<std::ptrdiff_t>(additionEnd));
  DiffBodyInputs out;
  out.meta = std::move(head);
  // Plain text asks the registry for no grammar: the first rows never wait for the grammars to load.
  static const std::shared_ptr<TolverDiffsHighlight::GrammarRegistry> noGrammars = TolverDiffsHighlight::GrammarRegistry::create();
  out.registry = inputs.registry ? inputs.registry : noGrammars;
  out.theme = inputs.theme;
  out.dark = inputs.dark;
  out.entryID = inputs.entryID;
  out.expandUnchanged = inputs.expandUnchanged;
  out.expandedSeparators = inputs.expandedSeparators;
  out.layout = inputs.layout;
  return out;
}

// The digits of the largest line number of all the file's rows: its last line's when unchanged lines are unfolded,
// else the end of its last hunk.
int allRowsDigits(const TolverDiffs::FileDiffMetadata& meta, bool expandUnchanged) {
  std::int64_t last = 0;
  if (expandUnchanged) {
    last = static_cast<std::int64_t>(std::max(meta.deletionLines.size(), meta.additionLines.size()));
  } else if (!meta.hunks.empty()) {
    const auto& h = meta.hunks.back();
    last = std::max(TolverDiffs::satSub(TolverDiffs::satAdd(h.deletionStart, h.deletionCount), 1),
                    TolverDiffs::satSub(TolverDiffs::satAdd(h.additionStart, h.additionCount), 1));
  }
  return static_cast<int>(std::to_string(std::max<std::int64_t>(last, 0)).size());
}

std::string textOf(const StyledLine& line) {
  std::string text;
  for (const auto& token : line.tokens) text += token.text;
  return text;
}

// A line of unhighlighted rows given its highlighted tokens, when the styler has that line with the same text (a row
// it cannot place keeps its plain tokens). Deletions and old-only context lines take the old side, the rest the new.
void restyleLine(StyledLine& line, TolverDiffsHighlight::DiffLineStyler& styler, bool oldSide) {
  const auto number = oldSide ? line.oldLineNumber : line.newLineNumber;
  if (!number || *number < 1) return;
  const auto index = static_cast<std::size_t>(*number - 1);
  auto tokens = oldSide ? styler.oldLine(index) : styler.newLine(index);
  if (!tokens) return;
  std::string styledText;
  for (const auto& token : *tokens) styledText += token.text;
  if (styledText != textOf(line)) return;
  line.tokens = std::move(*tokens);
}

void restyleRow(AnnotatedRow& row, TolverDiffsHighlight::DiffLineStyler& styler) {
  if (auto* pair = std::get_if<AnnotatedRow::Pair>(&row.kind)) {
    if (pair->left) restyleLine(*pair->left, styler, true);
    if (pair->right) restyleLine(*pair->right, styler, false);
  } else if (auto* line = std::get_if<StyledLine>(&row.kind)) {
    restyleLine(*line, styler, line->kind == TolverDiffs::ParsedLine::Kind::deletion || !line->newLineNumber);
  }
}

}  // namespace

AnnotatedRows highlightRowsInOrder(const DiffBodyInputs& inputs, const std::function<std::size_t()>& firstRowInView,
                                   const std::function<bool(const AnnotatedRows&)>& publish) {
  AnnotatedRows rows = computeRowsNow(plainInputsOf(inputs));
  if (rows.empty() || !publish(rows)) return rows;
  const auto registry = inputs.registry ? inputs.registry : TolverDiffsHighlight::sharedGrammarRegistry();
  if (!registry) return rows;
  TolverDiffsHighlight::DiffLineStyler styler(*inputs.meta, *registry, *inputs.theme);
  if (!styler.hasGrammar()) return rows;
  std::vector<char> styled(rows.size(), 0);
  // Styles the rows of [from, to) not styled yet; whether there were any.
  const auto styleRange = [&](std::size_t from, std::size_t to) {
    bool any = false;
    for (std::size_t i = from; i < std::min(to, rows.size()); ++i) {
      if (styled[i]) continue;
      restyleRow(rows[i], styler);
      styled[i] = 1;
      any = true;
    }
    return any;
  };
  const auto viewRange = [&] {
    const std::size_t top = std::min(firstRowInView(), rows.size());
    return std::make_pair(top > kRowsAroundView ? top - kRowsAroundView : 0, top + kRowsPerScreen + kRowsAroundView);
  };
  auto [viewFrom, viewTo] = viewRange();
  styleRange(viewFrom, viewTo);
  if (!publish(rows)) return rows;
  auto lastPublish = std::chrono::steady_clock::now();
  for (std::size_t next = 0; next < rows.size();) {
    const std::size_t end = std::min(rows.size(), next + kRowsPerSlice);
    styleRange(next, end);
    next = end;
    // The reader scrolled to rows not styled yet: those come next.
    std::tie(viewFrom, viewTo) = viewRange();
    const bool viewMoved = styleRange(viewFrom, viewTo);
    const auto now = std::chrono::steady_clock::now();
    if (next < rows.size() && (viewMoved || now - lastPublish >= kPublishEvery)) {
      if (!publish(rows)) return rows;
      lastPublish = now;
    }
  }
  return rows;
}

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
  SharedRows rows = inputs_.rowCache ? inputs_.rowCache->lookup(key_) : nullptr;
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
  if (inputs_.rowCache && inputs_.rowCache->lookup(key_)) return;
  running_ = std::make_unique<platform::TaskScope>();
  runningKey_ = key_;
  ++tasksStarted_;
  const RowCacheKey key = key_;
  const auto& meta = inputs_.meta;
  const bool large = meta && inputs_.theme && !meta->isPartial &&
                     meta->deletionLines.size() + meta->additionLines.size() >= kPlainFirstLines;
  // A large file's first rows without highlighting, made beside its rows (which take far longer), so that the top of
  // the file shows at once: only its first hunks, a small part of the whole file's rows. They are not cached: only
  // the file's final rows stand for the key.
  if (large) {
    if (auto head = viewTop_->load() == 0 ? headInputsOf(inputs_, kHeadRows) : std::nullopt) {
      auto showHead = running_->bind([this, key](SharedRows rows) {
        if (!(key == key_) || shown_) return;
        plain_ = rows;
        plainKey_ = key;
        head_ = rows;
        shown_ = std::move(rows);
        rowsGeneration.increment();
      });
      runner_([head = std::move(*head), showHead = std::move(showHead)] {
        handRowsToMain(showHead, std::make_shared<const AnnotatedRows>(computeRowsNow(head)));
      });
    }
  }
  if (large && meta->lang != std::optional<std::string>("text")) {
    // The highlighting makes the whole file's rows without highlighting first (they replace the first rows), then
    // styles them in place: the rows in view first, then the rest from the top, handing what it has to the screen
    // now and then (each hand-over replaces the rows shown, as long as they are not the final ones).
    auto showStyled = running_->bind([this, key](SharedRows rows) {
      if (!(key == key_) || (shown_ && shown_ != plain_)) return;
      plain_ = rows;
      plainKey_ = key;
      shown_ = std::move(rows);
      rowsGeneration.increment();
    });
    auto store = running_->bind([this, key, cache = inputs_.rowCache](SharedRows rows) {
      running_.reset();
      if (cache) cache->store(rows, key);
      computed_ = std::make_pair(key, rows);
      evaluate();
    });
    runner_([inputs = inputs_, view = viewTop_, showStyled = std::move(showStyled), store = std::move(store),
             token = running_->token()] {
      auto rows = highlightRowsInOrder(
          inputs, [&view] { return view->load(); },
          [&](const AnnotatedRows& rows) {
            if (token.isCancelled()) return false;
            handRowsToMain(showStyled, std::make_shared<const AnnotatedRows>(rows));
            return true;
          });
      if (!token.isCancelled()) handRowsToMain(store, std::make_shared<const AnnotatedRows>(std::move(rows)));
    });
    return;
  }
  // The task works on copies. Its result goes to a callback of the task's scope: the model may be gone by the time
  // the rows are ready, and the scope ends with it (or with a newer key).
  auto store = running_->bind([this, key, cache = inputs_.rowCache](SharedRows rows) {
    running_.reset();
    if (cache) cache->store(rows, key);
    computed_ = std::make_pair(key, rows);
    evaluate();
  });
  runner_([inputs = inputs_, store = std::move(store)] {
    handRowsToMain(store, std::make_shared<const AnnotatedRows>(computeRowsNow(inputs)));
  });
}

void DiffBodyModel::setFirstRowInView(std::size_t row) { viewTop_->store(row); }

int DiffBodyModel::digits() const {
  if (!shown_ || inputs_.layout != TolverDiffLayout::split) return 0;
  // A file's first rows take the gutter all its rows need, so that it does not widen when they come.
  if (inputs_.meta && shown_ == head_.lock()) {
    return std::max(lineNumberDigits(*shown_), allRowsDigits(*inputs_.meta, inputs_.expandUnchanged));
  }
  return lineNumberDigits(*shown_);
}

SplitShare DiffBodyModel::share() const {
  return shown_ && inputs_.layout == TolverDiffLayout::split ? splitShareForRows(*shown_) : SplitShare::even;
}

}  // namespace orvek
