#pragma once

// The state behind the diff viewer's minimap strip: a compact summary of the current file's rows (kind and text
// length per row), their scroll ids, and the frames and on-screen set the row list reports for the rows it lays out.
// One model per viewer screen; every row list is tagged with the row-cache key it was built for, which decides when
// the summary is rebuilt and when reported frames are stale. Main thread only.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "App/DiffViewer/DiffRows.h"
#include "Platform/Observation.h"

namespace orvek {

enum class MinimapKind : std::uint8_t { context = 0, addition = 1, deletion = 2, modified = 3, separator = 4 };
std::optional<MinimapKind> minimapKindFromRaw(int raw);

struct MinimapRow {
  MinimapKind kind = MinimapKind::context;
  std::int64_t length = 0;
  friend bool operator==(const MinimapRow&, const MinimapRow&) = default;
};

struct RowExtent {
  double minY = 0;
  double maxY = 0;
  friend bool operator==(const RowExtent&, const RowExtent&) = default;
};

struct IdentifiedRow {
  std::string id;
  std::size_t index = 0;
  const AnnotatedRow* row = nullptr;
};

// The characters of a line's text (user-perceived), less a final line feed.
std::int64_t styledLineLength(const StyledLine& line);
// The UTF-16 length of a line's text without its line ending.
std::int32_t styledLineUtf16Length(const StyledLine& line);
// The offsets (UTF-16, increasing) where a wrapped line of the text may begin: after a run of blanks, and after ",",
// ";" and an opening bracket; never at 0 or at the end.
std::vector<std::int32_t> styledLineBreaks(const StyledLine& line);
// The starts of the wrapped lines after the first (which starts at 0) of a text `length` long in lines of `columns`:
// each line ends at the last break that fits, or is cut at `columns` when no break does.
std::vector<std::int32_t> wrapStarts(std::int32_t length, const std::vector<std::int32_t>& breaks, int columns);
// Fills every row's `measure`; run with the row building, off the main thread.
void measureRowTexts(AnnotatedRows& rows);
MinimapRow minimapRow(const AnnotatedRow& row);
std::vector<IdentifiedRow> identifiedRows(const AnnotatedRows& rows, const std::string& entryID);

// The estimated layout of a whole file's rows for the strip: every row's top from its text length, the diff font and
// the width left for text (the same geometry as the row views), the last entry the file's height.
struct MinimapMetrics {
  struct Input {
    double fontSize = 12;
    double width = 0;  // whole points
    bool split = false;
    int digits = 0;
    SplitShare share = SplitShare::even;
    std::int64_t generation = 0;
    friend bool operator==(const Input&, const Input&) = default;
  };

  Input input;
  std::vector<double> offsets{0};

  // (character width, line height) of the monospaced font at the size.
  static std::pair<double, double> characterMetrics(double fontSize);
  static int columnsPerLine(const Input& input, double characterWidth);
  static MinimapMetrics make(const std::vector<MinimapRow>& rows, const Input& input);
  static MinimapMetrics make(const std::vector<MinimapRow>& rows, const Input& input, double characterWidth,
                             double lineHeight);
  // The row at a height of the estimated axis (bisection); 0 with at most one row.
  std::size_t rowIndex(double y) const;

  friend bool operator==(const MinimapMetrics& a, const MinimapMetrics& b) { return a.input == b.input; }
};

class MinimapModel {
 public:
  platform::Observed<std::optional<std::string>> entryID;
  platform::Observed<std::vector<MinimapRow>> rows;
  platform::Observed<std::vector<std::string>> rowIDs;
  platform::Observed<int> lineNumberDigits{0};
  platform::Observed<SplitShare> splitShare{SplitShare::even};
  platform::Observed<TolverDiffLayout> layout{TolverDiffLayout::unified};
  platform::Observed<std::map<std::size_t, RowExtent>> frames;
  platform::Observed<std::set<std::size_t>> onScreen;

  // Replaces the summary when the key differs from the current one; an equal key changes nothing.
  void update(const AnnotatedRows& rows, const RowCacheKey& key);
  void resetFrames(const std::optional<RowCacheKey>& key);
  void reportFrame(std::size_t index, const RowCacheKey& key, RowExtent extent);
  void rowAppeared(std::size_t index, const RowCacheKey& key);
  void rowDisappeared(std::size_t index, const RowCacheKey& key);

  // The metrics of the current rows, computed once per distinct input (the width rounded to a whole point).
  MinimapMetrics metrics(double fontSize, double width);
  // A page position mapped into the estimate through the frames of the rows on screen; none without frames of the
  // current rows.
  std::optional<double> minimapOffset(double contentY, const MinimapMetrics& metrics) const;
  int metricsComputations() const { return metricsComputations_; }

  const std::optional<RowCacheKey>& key() const { return key_; }
  const std::optional<RowCacheKey>& framesKey() const { return framesKey_; }
  std::int64_t generation() const { return generation_; }

 private:
  std::optional<RowCacheKey> key_;
  std::optional<RowCacheKey> framesKey_;
  std::int64_t generation_ = 0;
  std::optional<MinimapMetrics> metricsCache_;
  int metricsComputations_ = 0;
};

}  // namespace orvek
