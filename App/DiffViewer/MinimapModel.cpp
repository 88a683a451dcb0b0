#include "App/DiffViewer/MinimapModel.h"

#include <QtCore/QString>
#include <QtCore/QTextBoundaryFinder>

namespace orvek {

using TolverDiffs::ParsedLine;

namespace {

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

std::int64_t styledLineLength(const StyledLine& line) {
  if (line.tokens.empty()) return 0;
  std::int64_t length = 0;
  for (const auto& token : line.tokens) length += graphemeCount(token.text);
  const auto& last = line.tokens.back().text;
  if (!last.empty() && last.back() == '\n') length -= 1;
  return length;
}

MinimapRow minimapRow(const AnnotatedRow& row) {
  if (row.separator()) return {MinimapKind::separator, 0};
  if (const auto* line = row.line()) {
    const auto kind = line->kind == ParsedLine::Kind::addition   ? MinimapKind::addition
                      : line->kind == ParsedLine::Kind::deletion ? MinimapKind::deletion
                                                                 : MinimapKind::context;
    return {kind, styledLineLength(*line)};
  }
  const auto& pair = *row.pair();
  const bool deleted = pair.left && pair.left->kind == ParsedLine::Kind::deletion;
  const bool added = pair.right && pair.right->kind == ParsedLine::Kind::addition;
  const auto kind = deleted && added ? MinimapKind::modified
                    : deleted        ? MinimapKind::deletion
                    : added          ? MinimapKind::addition
                                     : MinimapKind::context;
  const std::int64_t left = pair.left ? styledLineLength(*pair.left) : 0;
  const std::int64_t right = pair.right ? styledLineLength(*pair.right) : 0;
  return {kind, std::max(left, right)};
}

std::vector<IdentifiedRow> identifiedRows(const AnnotatedRows& rows, const std::string& entryID) {
  std::vector<IdentifiedRow> out;
  out.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) out.push_back({rowID(rows[i], entryID, i), i, &rows[i]});
  return out;
}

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
  if (key.layout == TolverDiffLayout::split) {
    lineNumberDigits.set(orvek::lineNumberDigits(newRows));
    splitShare.set(splitShareForRows(newRows));
  } else {
    lineNumberDigits.set(0);
    splitShare.set(SplitShare::even);
  }
  resetFrames(key);
}

void MinimapModel::resetFrames(const std::optional<RowCacheKey>& key) {
  if (framesKey_ == key) return;
  framesKey_ = key;
  if (!frames.peek().empty()) frames.setAlways({});
  if (!onScreen.peek().empty()) onScreen.setAlways({});
}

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
  if (framesKey_ != key) return;
  onScreen.mutate([&](auto& set) { set.erase(index); });
}

}  // namespace orvek
