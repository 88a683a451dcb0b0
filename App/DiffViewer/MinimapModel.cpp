/*
 * Reduces diff rows to what a minimap needs: a kind and a length for each row, and from these an
 * estimated height at a given width. `measureRowTexts` can store text sizes in the rows
 * beforehand, which `minimapRow` then reads instead of counting again. `MinimapModel::update`
 * takes a row list with its key and refreshes the summaries, and `metrics` turns them into running
 * offsets. Frames and visible rows are reported separately under a key of their own, and
 * `minimapOffset` joins the two when both keys agree.
 */
#include "App/DiffViewer/MinimapModel.h"

#include <QtCore/QString>
#include <QtCore/QTextBoundaryFinder>
#include <QtGui/QFontDatabase>
#include <QtGui/QFontMetricsF>

#include <algorithm>
#include <cmath>

namespace orvek {

using TolverDiffs::ParsedLine;

namespace {

// Plain ASCII has one character per byte, so it skips the boundary search. A "\r" leaves that path
// because "\r\n" is a single grapheme: "ab\r\n" counts 3, the same as "ab\n".
std::int64_t graphemeCount(const std::string& text) {
  bool ascii = true;
  for (const unsigned char c : text) {
    if (c >= 0x80 || c == '\r') {
      ascii = false;
      break;
    }
  }
  if (ascii) return static_cast<std::int64_t>(text.size());
  const QString s = QString::fromStdString(text);
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
  std::int64_t count = 0;
  while (finder.toNextBoundary() != -1) ++count;
  return count;
}

}  // namespace

std::optional<MinimapKind> minimapKindFromRaw(int raw) {
  if (raw < 0 || raw > 4) return std::nullopt;
  return static_cast<MinimapKind>(raw);
}

// Taking off 1 covers both "\n" and "\r\n", as `graphemeCount` sees either as one character when
// it lies in a single token.
std::int64_t styledLineLength(const StyledLine& line) {
  if (line.tokens.empty()) return 0;
  std::int64_t length = 0;
  for (const auto& token : line.tokens) length += graphemeCount(token.text);
  const auto& last = line.tokens.back().text;
  if (!last.empty() && last.back() == '\n') length -= 1;
  return length;
}

// Counts from the UTF-8 bytes without converting: continuation bytes add nothing and the lead byte
// of a four-byte sequence adds 2. "é" gives 1, an emoji outside the basic plane 2.
std::int32_t styledLineUtf16Length(const StyledLine& line) {
  std::int32_t n = 0;
  for (const auto& token : line.tokens) {
    for (const unsigned char c : token.text) {
      if ((c & 0xC0) != 0x80) ++n;
      if (c >= 0xF0) ++n;  // a four-byte sequence is a surrogate pair
    }
  }
  if (!line.tokens.empty()) {
    const auto& last = line.tokens.back().text;
    for (std::size_t i = last.size(); i > 0 && (last[i - 1] == '\n' || last[i - 1] == '\r'); --i) --n;
  }
  return std::max(n, 0);
}

// A break lands on the first non-blank character after a blank or one of the listed marks. "f(a,
// b)" gives 2 and 5. Offset and flag live outside the token loop, so a break is also found where
// the blank ends one token and the word starts the next.
std::vector<std::int32_t> styledLineBreaks(const StyledLine& line) {
  std::vector<std::int32_t> out;
  const std::int32_t length = styledLineUtf16Length(line);
  std::int32_t at = 0;  // UTF-16 offset of the next character
  bool breakNext = false;
  for (const auto& token : line.tokens) {
    for (const unsigned char c : token.text) {
      if ((c & 0xC0) == 0x80) continue;  // inside a character
      // Stops at the line ending; otherwise "a, \n" would get a break at 3, with no text behind
      // it.
      if (at >= length) return out;
      const bool blank = c == ' ' || c == '\t';
      if (breakNext && !blank && at > 0) out.push_back(at);
      breakNext = blank || c == ',' || c == ';' || c == '(' || c == '[' || c == '{';
      at += c >= 0xF0 ? 2 : 1;
    }
  }
  return out;
}

// Returns where the second and later wrapped lines start, so a text that fits gives an empty list.
// Length 20 with breaks 6 and 12 in 8 columns gives 6, 12; with the break at 6 alone it gives 6,
// 14. `breaks` must be sorted for the binary search.
std::vector<std::int32_t> wrapStarts(std::int32_t length, const std::vector<std::int32_t>& breaks, int columns) {
  std::vector<std::int32_t> starts;
  columns = std::max(columns, 1);
  std::int32_t start = 0;
  while (length - start > columns) {
    const std::int32_t limit = start + columns;
    // The last break that leaves at most `columns` on this line; none: cut at the width.
    std::int32_t chosen = limit;
    const auto it = std::upper_bound(breaks.begin(), breaks.end(), limit);
    // A break at or before `start` would add the same start again and never finish.
    if (it != breaks.begin() && *(it - 1) > start) chosen = *(it - 1);
    starts.push_back(chosen);
    start = chosen;
  }
  return starts;
}

// A unified line uses slot 0, a pair uses slot 0 for left and 1 for right. Separators get a
// measure of zeros.
void measureRowTexts(AnnotatedRows& rows) {
  for (auto& row : rows) {
    AnnotatedRow::Measure m;
    if (const auto* line = row.line()) {
      m.utf16[0] = styledLineUtf16Length(*line);
      m.breaks[0] = styledLineBreaks(*line);
      m.characters = styledLineLength(*line);
    } else if (const auto* pair = row.pair()) {
      if (pair->left) m.utf16[0] = styledLineUtf16Length(*pair->left), m.breaks[0] = styledLineBreaks(*pair->left);
      if (pair->right) m.utf16[1] = styledLineUtf16Length(*pair->right), m.breaks[1] = styledLineBreaks(*pair->right);
      m.characters = std::max(pair->left ? styledLineLength(*pair->left) : 0, pair->right ? styledLineLength(*pair->right) : 0);
    }
    row.measure = m;
  }
}

// Falls back to counting the text when the row has no measure; both ways give the same length. A
// pair counts as modified when its left is deleted and its right added.
MinimapRow minimapRow(const AnnotatedRow& row) {
  if (row.separator()) return {MinimapKind::separator, 0};
  if (const auto* line = row.line()) {
    const auto kind = line->kind == ParsedLine::Kind::addition   ? MinimapKind::addition
                      : line->kind == ParsedLine::Kind::deletion ? MinimapKind::deletion
                                                                 : MinimapKind::context;
    return {kind, row.measure ? row.measure->characters : styledLineLength(*line)};
  }
  const auto& pair = *row.pair();
  const bool deleted = pair.left && pair.left->kind == ParsedLine::Kind::deletion;
  const bool added = pair.right && pair.right->kind == ParsedLine::Kind::addition;
  const auto kind = deleted && added ? MinimapKind::modified
                    : deleted        ? MinimapKind::deletion
                    : added          ? MinimapKind::addition
                                     : MinimapKind::context;
  if (row.measure) return {kind, row.measure->characters};
  const std::int64_t left = pair.left ? styledLineLength(*pair.left) : 0;
  const std::int64_t right = pair.right ? styledLineLength(*pair.right) : 0;
  return {kind, std::max(left, right)};
}

// The result points into `rows`, which has to outlive it and must not grow or shrink meanwhile.
std::vector<IdentifiedRow> identifiedRows(const AnnotatedRows& rows, const std::string& entryID) {
  std::vector<IdentifiedRow> out;
  out.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) out.push_back({rowID(rows[i], entryID, i), i, &rows[i]});
  return out;
}

// An equal key returns at once, so whatever changes the rows has to change the key as well. The
// raised generation is part of the metrics input, which keeps metrics of earlier rows from
// matching. Summaries and ids stay parallel by index.
void MinimapModel::update(const AnnotatedRows& newRows, const RowCacheKey& key) {
  if (key_ && *key_ == key) return;
  key_ = key;
  ++generation_;
  entryID.set(key.entryID);
  layout.set(key.layout);
  std::vector<MinimapRow> summary;
  std::vector<std::string> ids;
  summary.reserve(newRows.size());
  ids.reserve(newRows.size());
  for (std::size_t i = 0; i < newRows.size(); ++i) {
    summary.push_back(minimapRow(newRows[i]));
    ids.push_back(rowID(newRows[i], key.entryID, i));
  }
  rows.setAlways(std::move(summary));
  rowIDs.set(std::move(ids));
  metricsCache_.reset();
  if (key.layout == TolverDiffLayout::split) {
    // Qualified because the member of the same name hides the free function.
    lineNumberDigits.set(orvek::lineNumberDigits(newRows));
    splitShare.set(splitShareForRows(newRows));
  } else {
    lineNumberDigits.set(0);
    splitShare.set(SplitShare::even);
  }
  resetFrames(key);
}

// Frames are stored by row index, which means another row under another key, so a new key drops
// them.
void MinimapModel::resetFrames(const std::optional<RowCacheKey>& key) {
  if (framesKey_ == key) return;
  framesKey_ = key;
  if (!frames.peek().empty()) frames.setAlways({});
  if (!onScreen.peek().empty()) onScreen.setAlways({});
}

// May come before `update` has seen the key. The frames then start under the new key, and the
// later `update` keeps them, as its own reset finds the key unchanged.
void MinimapModel::reportFrame(std::size_t index, const RowCacheKey& key, RowExtent extent) {
  resetFrames(key);
  const auto it = frames.peek().find(index);
  if (it != frames.peek().end() && it->second == extent) return;
  frames.mutate([&](auto& map) { map[index] = extent; });
}

void MinimapModel::rowAppeared(std::size_t index, const RowCacheKey& key) {
  resetFrames(key);
  onScreen.mutate([&](auto& set) { set.insert(index); });
}

void MinimapModel::rowDisappeared(std::size_t index, const RowCacheKey& key) {
  // No reset here: a late message about rows of an earlier key must not wipe what the current ones
  // reported.
  if (framesKey_ != key) return;
  onScreen.mutate([&](auto& set) { set.erase(index); });
}

std::pair<double, double> MinimapMetrics::characterMetrics(double fontSize) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPointSizeF(fontSize);
  const QFontMetricsF metrics(font);
  const double lineHeight = std::max(1.0, std::ceil(metrics.ascent() + metrics.descent() + metrics.leading()));
  double width = metrics.horizontalAdvance(QStringLiteral("m"));
  if (width <= 0) width = fontSize * 0.6;
  return {width, lineHeight};
}

// Estimates how many characters fit on a line of text. Split, even, 1001 wide, 3 digits, font size
// 10 and characters 8 wide: the column is 500, the text gets 500 - 21 - 26.6 - 4 = 448.4, which
// makes 56 columns.
int MinimapMetrics::columnsPerLine(const Input& input, double characterWidth) {
  double textWidth;
  if (!input.split) {
    textWidth = input.width - 21;
  } else {
    const double u = std::max(input.width - 1, 0.0);
    double column;
    switch (input.share) {
      case SplitShare::oldEmpty: column = u - std::round(u * 0.1); break;
      case SplitShare::newEmpty: column = std::round(u * 0.9); break;
      case SplitShare::even:
      default: {
        const double r = std::round(u * 0.5);
        // Rounding can make the halves differ: 999 gives 500 and 499, and the narrower one counts.
        column = std::min(r, u - r);
        break;
      }
    }
    textWidth = column - 21 - (std::max(input.digits, 2) * input.fontSize * 0.62 + 8) - 4;
  }
  const double columns = std::trunc(textWidth / characterWidth);
  // Holds at 1 even when the width is too small or negative, as `make` divides by this.
  return columns < 1 ? 1 : static_cast<int>(columns);
}

MinimapMetrics MinimapMetrics::make(const std::vector<MinimapRow>& rows, const Input& input) {
  const auto [cw, lh] = characterMetrics(input.fontSize);
  return make(rows, input, cw, lh);
}

// Stores the top of each row and, in one extra slot at the end, the total height, so row i spans
// `offsets[i]` to `offsets[i + 1]`. No rows give the single offset 0.
MinimapMetrics MinimapMetrics::make(const std::vector<MinimapRow>& rows, const Input& input, double characterWidth,
                                    double lineHeight) {
  MinimapMetrics m;
  m.input = input;
  m.offsets.clear();
  m.offsets.reserve(rows.size() + 1);
  const std::int64_t columns = columnsPerLine(input, characterWidth);
  double sum = 0;
  for (const auto& row : rows) {
    m.offsets.push_back(sum);
    if (row.kind == MinimapKind::separator) {
      sum += 12 + lineHeight;
    } else {
      // Rounds up: 101 characters in 50 columns take 3 lines. An empty row still takes one. Word
      // breaks are not considered, so this is an estimate.
      sum += static_cast<double>(std::max<std::int64_t>((row.length + columns - 1) / columns, 1)) * lineHeight;
    }
  }
  m.offsets.push_back(sum);
  return m;
}

// Finds the last row whose top is at or above `y`: offsets 0, 20, 60, 80 and y 60 give row 2. A
// `y` outside the range gives the first or last row. An empty list also gives 0, so callers check
// for rows before using the index.
std::size_t MinimapMetrics::rowIndex(double y) const {
  if (offsets.size() < 3) return 0;
  std::size_t lo = 0;
  std::size_t hi = offsets.size() - 2;
  while (lo < hi) {
    // Rounded up, because `lo = mid` would otherwise repeat forever once `hi` is `lo + 1`.
    const std::size_t mid = (lo + hi + 1) / 2;
    if (y >= offsets[mid]) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  return lo;
}

MinimapMetrics MinimapModel::metrics(double fontSize, double width) {
  // The width is rounded so that changes below a whole unit can reuse the cached metrics.
  MinimapMetrics::Input input{fontSize, std::round(width), layout.get() == TolverDiffLayout::split,
                              lineNumberDigits.get(), splitShare.get(), generation_};
  if (metricsCache_ && metricsCache_->input == input) return *metricsCache_;
  ++metricsComputations_;
  metricsCache_ = MinimapMetrics::make(rows.get(), input);
  return *metricsCache_;
}

// Finds the visible row under `y` and carries the position inside it over to the minimap. A row at
// 100 to 140 with offsets 200 to 260 turns y 110 into 215. A `y` above a row gives that row's top.
// The walk needs the visible indexes in ascending order, and `metrics` needs at least one offset,
// which `make` ensures.
std::optional<double> MinimapModel::minimapOffset(double y, const MinimapMetrics& metrics) const {
  if (framesKey_ != key_) return std::nullopt;
  std::vector<std::size_t> kept;
  for (const auto index : onScreen.peek()) {
    if (frames.peek().contains(index)) kept.push_back(index);
  }
  if (kept.empty()) return std::nullopt;
  const std::size_t count = metrics.offsets.size();
  const auto clamp = [count](std::size_t k) { return std::min(k, count - 1); };
  const std::size_t rowCount = rows.peek().size();
  std::optional<std::size_t> target;
  for (const auto i : kept) {
    if (i >= rowCount) continue;
    const auto& extent = frames.peek().at(i);
    if (y < extent.minY) {
      target = i;
      break;
    }
    if (y < extent.maxY) {
      const double a = metrics.offsets[clamp(i)];
      const double b = metrics.offsets[clamp(i + 1)];
      return a + (b - a) * (y - extent.minY) / std::max(extent.maxY - extent.minY, 1.0);
    }
  }
  // Below the last visible row the next row's top is used; after the very last row that is the
  // total height.
  if (!target) target = std::min(kept.back() + 1, rowCount);
  return metrics.offsets[clamp(*target)];
}

}  // namespace orvek
