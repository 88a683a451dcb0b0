#pragma once

// The path of one file's diff to rows: the row-cache key of the current inputs, rows shown at once from the cache or
// from this body's last result, a highlighting task off the main thread when the key has none yet (its result is
// dropped when the key changed or the body went away meanwhile), the minimap fed once per ready key, and the per-body
// data of the row views: line-number digits, the column split, review highlights by line and draft comments by row.
//
//   DiffBodyModel body(inputs, &minimap);
//   body.evaluate();              // shows cached rows or starts the task; `rowsGeneration` announces new rows
//   if (auto rows = body.rows()) ...
//
// Main thread only; highlighting runs on the background runner (the global thread pool by default).

#include <QtCore/QObject>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "App/DiffViewer/DiffRows.h"
#include "App/DiffViewer/MinimapModel.h"
#include "AppCore/Git/DiffReviewDrafts.h"
#include "AppCore/Git/GitWire.h"
#include "Platform/Observation.h"
#include "Platform/TaskScope.h"
#include "TolverDiffs/DiffModel.h"
#include "TolverDiffs/DisplayOptions.h"
#include "TolverDiffsHighlight/CompiledGrammar.h"
#include "TolverDiffsHighlight/Theme.h"

namespace orvek {

struct DiffBodyInputs {
  std::shared_ptr<const TolverDiffs::FileDiffMetadata> meta;
  // None: the shared registry, taken on the highlighting thread.
  std::shared_ptr<TolverDiffsHighlight::GrammarRegistry> registry;
  std::shared_ptr<const TolverDiffsHighlight::Theme> theme;
  bool dark = false;
  std::string entryID;
  bool expandUnchanged = false;
  std::set<std::string> expandedSeparators;  // of every entry of the viewer
  TolverDiffLayout layout = TolverDiffLayout::split;
  std::vector<CommitHighlights::Highlight> highlights;
  std::vector<DiffDraftComment> draftComments;
  // The app's finished rows, shared by the diffs it shows; none: the body keeps only its own.
  std::shared_ptr<RowCache> rowCache;
};

// This entry's expanded separators as the engine's unfold map (index → 0..<10000), none without any.
std::optional<std::map<std::int64_t, TolverDiffs::IntRange>> expandedHunkMap(const std::set<std::string>& expanded,
                                                                             const std::string& entryID);
RowCacheKey rowKeyFor(const DiffBodyInputs& inputs);
// Highlights highlighted and annotated, as the task computes them.
AnnotatedRows computeRowsNow(const DiffBodyInputs& inputs);
// A large file's rows as the highlighting task makes them: first without highlighting (its first hunks' rows may
// show before them, made beside them), then styled in place, the
// rows around `firstRowInView()` first (asked again after each slice, so a scroll meanwhile is followed), the rest
// from the top. `publish` receives the rows unhighlighted, then with the rows in view styled, then now and then as
// styling goes on; it returns false to stop. Returns the rows with every row styled (equal to computeRowsNow's).
AnnotatedRows highlightRowsInOrder(const DiffBodyInputs& inputs, const std::function<std::size_t()>& firstRowInView,
                                   const std::function<bool(const AnnotatedRows&)>& publish);
// Rows styled first around the first row in view: a screen's worth below it, and a margin on either side.
inline constexpr std::size_t kRowsPerScreen = 120;
inline constexpr std::size_t kRowsAroundView = 40;
// Rows styled between two looks at the view, and the longest time between two hand-overs to the screen.
inline constexpr std::size_t kRowsPerSlice = 512;
inline constexpr std::chrono::milliseconds kPublishEvery{150};
// Review comments by line, each line's comments in input order.
std::map<std::int64_t, std::vector<std::string>> highlightsByLine(const std::vector<CommitHighlights::Highlight>& highlights);
// Draft comments by row index: the row holding the range's last line (new side first), the last row without a range.
std::map<std::size_t, std::vector<DiffDraftComment>> draftCommentsByRow(const std::vector<DiffDraftComment>& drafts,
                                                                       const AnnotatedRows& rows);

class DiffBodyModel;
// Calls `then` once on the main thread after the body's rows next change, unless `context` is gone by then. Views
// that wait for their rows follow the body with it.
void afterRowsChange(DiffBodyModel& body, QObject* context, std::function<void()> then);

class DiffBodyModel {
 public:
  using Runner = std::function<void(std::function<void()>)>;

  explicit DiffBodyModel(DiffBodyInputs inputs, MinimapModel* minimap = nullptr, Runner runner = {});
  ~DiffBodyModel();
  DiffBodyModel(const DiffBodyModel&) = delete;
  DiffBodyModel& operator=(const DiffBodyModel&) = delete;

  const DiffBodyInputs& inputs() const { return inputs_; }
  // New inputs; evaluate() follows.
  void setInputs(DiffBodyInputs inputs);
  // Shows what the cache or the last result holds for the current key, else starts (or keeps) the task.
  void evaluate();

  // A file of at least this many lines (old and new side together) is shown unhighlighted while it highlights, and
  // its rows take their colours in place as the highlighting goes on.
  static constexpr std::size_t kPlainFirstLines = 4000;
  // Such a file's first hunks, as many as make this many rows, show first, before the rest of its rows are made.
  static constexpr std::size_t kHeadRows = 2 * kRowsPerScreen;

  const RowCacheKey& key() const { return key_; }
  // The rows of the current key, or null while they highlight; for a large file, its first hunks' rows without
  // highlighting (made beside the highlighting task, shown unless the task's rows came first), then all its rows
  // without highlighting, then
  // the same rows with more and more of them highlighted (the rows in view first), each raising rowsGeneration.
  SharedRows rows() const { return shown_; }
  bool isHighlighting() const { return running_ != nullptr; }
  // Raised whenever rows() changes.
  platform::Observed<std::uint64_t> rowsGeneration{0};

  int digits() const;
  SplitShare share() const;

  // The first row the reader sees: a large file's highlighting styles the rows from there first.
  void setFirstRowInView(std::size_t row);

  // Test hook: how many highlighting tasks were started.
  int tasksStarted() const { return tasksStarted_; }

 private:
  void startTask();
  void rowsReady(const RowCacheKey& key, SharedRows rows);

  DiffBodyInputs inputs_;
  MinimapModel* minimap_;
  Runner runner_;
  RowCacheKey key_;
  std::optional<std::pair<RowCacheKey, SharedRows>> computed_;
  std::optional<RowCacheKey> readyKey_;
  SharedRows shown_;
  // The unhighlighted rows shown for `plainKey_` until its highlighted rows arrive.
  SharedRows plain_;
  // A large file's first rows, while they are all it shows (not kept alive once replaced).
  std::weak_ptr<const AnnotatedRows> head_;
  std::optional<RowCacheKey> plainKey_;
  std::unique_ptr<platform::TaskScope> running_;  // the running task's results are taken while it lives
  RowCacheKey runningKey_;
  std::unique_ptr<QObject> context_;
  int tasksStarted_ = 0;
  // Read by the highlighting task.
  std::shared_ptr<std::atomic<std::size_t>> viewTop_ = std::make_shared<std::atomic<std::size_t>>(0);
};

}  // namespace orvek
