#include "App/Markdown/MarkdownCaches.h"

#include "App/Markdown/LargeBuffers.h"

#include <QtGui/QFont>
#include <QtGui/QFontDatabase>
#include <QtGui/QFontMetricsF>
#include <QtGui/QGuiApplication>

#include <algorithm>
#include <cmath>

#include "Platform/Perf.h"
#include "Platform/Scheduler.h"
#include "Platform/Text.h"

namespace orvek {

namespace {

// The table cell font without the app's font settings: the system font at 14 points (device-independent pixels),
// semibold for the header row.
QFont systemTableFont(bool header) {
  QFont f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  f.setPixelSize(14);
  f.setWeight(header ? QFont::DemiBold : QFont::Normal);
  return f;
}

double measureWithSystemTableFont(std::string_view text, bool header) {
  const QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    // Without a GUI application there are no fonts: estimate from the character count.
    return 7.5 * static_cast<double>(s.size());
  }
  static const QFont headerFont = systemTableFont(true);
  static const QFont bodyFont = systemTableFont(false);
  return QFontMetricsF(header ? headerFont : bodyFont).horizontalAdvance(s);
}

std::int64_t characters(std::string_view text) { return static_cast<std::int64_t>(markdownCharacterCount(text)); }

bool isBlank(std::string_view text) { return platform::trimmed(text).empty(); }

}  // namespace

MarkdownInlineValue MarkdownInlineCache::warm(std::string_view text, std::string_view key) {
  auto& store = cache.forKey(key);
  if (auto found = store.value(key)) return *found;
  auto value = std::make_shared<const MarkdownAttributedText>(render(text));
  store.setValue(value, key);
  return value;
}

MarkdownTableLayoutCache::MarkdownTableLayoutCache(Measure measure)
    : store(kSettledLimit, kStreamingLimit), measure_(measure ? std::move(measure) : Measure(measureWithSystemTableFont)) {}

double MarkdownTableLayoutCache::cellWidth(std::string_view text, bool header) const {
  std::string key;
  key.reserve(text.size() + 1);
  key.push_back(header ? 'h' : 'b');
  key.append(text);
  {
    std::lock_guard lock(cellWidthsMutex_);
    if (const auto it = cellWidths_.find(key); it != cellWidths_.end()) return it->second;
  }
  const double width = std::clamp(std::ceil(measure_(text, header)) + 2, kMinWidth, kMaxWidth);
  std::lock_guard lock(cellWidthsMutex_);
  if (cellWidths_.size() >= kCellWidthLimit) cellWidths_.clear();
  cellWidths_.emplace(std::move(key), width);
  return width;
}

std::vector<double> MarkdownTableLayoutCache::measureColumns(const std::vector<std::string>& headers,
                                                             const std::vector<std::vector<std::string>>& rows,
                                                             std::size_t columnCount) const {
  std::vector<double> widths(columnCount, kMinWidth);
  auto widen = [&](std::size_t column, const std::string& cell, bool header) {
    if (column >= columnCount) return;
    const MarkdownAttributedText rendered = MarkdownInline::render(cell);
    const double w = cellWidth(rendered.plainText(), header);
    widths[column] = std::max(widths[column], w);
  };
  for (std::size_t c = 0; c < headers.size(); ++c) widen(c, headers[c], true);
  for (const auto& row : rows) {
    for (std::size_t c = 0; c < row.size(); ++c) widen(c, row[c], false);
  }
  return widths;
}

std::vector<double> MarkdownTableLayoutCache::measureRenderedColumns(
    const MarkdownBlock& table, const std::vector<MarkdownInlineValue>& renderedCells) const {
  const std::size_t columnCount = markdownTableColumnCount(table);
  std::vector<double> widths(columnCount, kMinWidth);
  std::size_t next = 0;
  auto widen = [&](std::size_t column, bool header) {
    const MarkdownInlineValue& rendered = renderedCells[next++];
    if (column >= columnCount || !rendered) return;
    const double w = cellWidth(rendered->plainText(), header);
    widths[column] = std::max(widths[column], w);
  };
  for (std::size_t c = 0; c < table.headers().size(); ++c) widen(c, true);
  for (const auto& row : table.rows) {
    for (std::size_t c = 0; c < row.size(); ++c) widen(c, false);
  }
  return widths;
}

namespace {

std::size_t stringBytes(const std::string& text) { return sizeof(std::string) + text.capacity(); }

}  // namespace

std::size_t markdownBytes(const MarkdownSegments& segments) {
  if (!segments) return 0;
  std::size_t bytes = sizeof(*segments);
  for (const FormattedTextSegment& segment : *segments) bytes += sizeof(segment) + segment.content.capacity();
  return bytes;
}

std::size_t markdownBytes(const MarkdownBlocks& blocks) {
  if (!blocks) return 0;
  std::size_t bytes = sizeof(*blocks);
  for (const MarkdownBlock& block : *blocks) {
    bytes += sizeof(block) + block.text.capacity();
    for (const std::string& item : block.items) bytes += stringBytes(item);
    for (const auto& row : block.rows) {
      bytes += sizeof(row);
      for (const std::string& cell : row) bytes += stringBytes(cell);
    }
  }
  return bytes;
}

std::size_t markdownBytes(const MarkdownInlineValue& text) {
  if (!text) return 0;
  std::size_t bytes = sizeof(*text) + text->text.capacity();
  for (const MarkdownRun& run : text->runs) bytes += sizeof(run) + run.link.capacity() + run.imageURL.capacity();
  return bytes;
}

void MarkdownCaches::releaseSettled() {
  // The segments first: a view that finds a text's segments takes its parse as whole.
  blocks.segmentStore.settled.clear();
  blocks.blockStore.settled.clear();
  inlineCache.cache.settled.clear();
  LargeBuffers::releaseKept();
}

MarkdownCaches::MarkdownCaches(platform::Scheduler& clock, MarkdownTableLayoutCache::Measure measure)
    : MarkdownCaches(MarkdownRepair::Clock([&clock] { return clock.now(); }), std::move(measure)) {}

MarkdownCaches::MarkdownCaches(MarkdownRepair::Clock clock, MarkdownTableLayoutCache::Measure measure)
    : audit(std::make_shared<MarkdownParseAudit>()),
      inlineCache(audit),
      blocks(audit),
      tableLayout(std::move(measure)),
      repair(std::move(clock)) {}

std::string MarkdownCaches::messageKey(std::string_view conversationID, std::int64_t sequenceID,
                                       std::size_t characters) {
  return makeCountedKey(conversationID, ":", sequenceID, static_cast<std::int64_t>(characters));
}

std::string MarkdownCaches::messageKey(std::string_view conversationID, std::int64_t sequenceID,
                                       std::string_view text) {
  return messageKey(conversationID, sequenceID, platform::graphemeCount(text));
}

std::string MarkdownCaches::streamingKey(std::string_view scope, std::int64_t tick, std::int64_t count) {
  return makeCountedKey(std::string("sp:").append(scope), ":", tick, count);
}

std::string MarkdownCaches::topKey(std::string_view text, std::optional<std::string_view> cacheKey) {
  return std::string(cacheKey ? *cacheKey : text);
}

std::string MarkdownCaches::blocksKey(std::optional<std::string_view> cacheKey, std::size_t segmentIndex,
                                      std::string_view content) {
  return blocksKey(cacheKey, segmentIndex, content, cacheKey ? characters(content) : 0);
}

std::string MarkdownCaches::blocksKey(std::optional<std::string_view> cacheKey, std::size_t segmentIndex,
                                      std::string_view content, std::int64_t characters) {
  if (!cacheKey) return std::string(content);
  return makeCountedKey(*cacheKey, ":s", static_cast<std::int64_t>(segmentIndex), characters);
}

std::string MarkdownCaches::inlineKey(std::string_view blocksKey, std::int64_t id, std::string_view text) {
  // A streaming text's pieces are keyed by their own text, which is all their rendering reads: the pieces a reply
  // had before its last change are found again under the next version's keys, and only the changed ones rendered.
  if (isStreamingMarkdownKey(blocksKey)) return std::string(kStreamingPiecePrefix).append(text);
  return makeCountedKey(blocksKey, ":i", id, characters(text));
}

std::string MarkdownCaches::tableKey(std::string_view blocksKey, std::size_t blockIndex, const MarkdownBlock& table) {
  return makeCountedKey(blocksKey, ":t", static_cast<std::int64_t>(blockIndex),
                        static_cast<std::int64_t>(markdownTableCharacterTotal(table)));
}

void MarkdownCaches::prewarm(std::string_view text, std::optional<std::string_view> cacheKey) {
  const std::string top = topKey(text, cacheKey);
  MarkdownSegments segments = blocks.segmentStore.value(top).value_or(nullptr);
  // The segments go in last, once every level below them is filled: a view that finds them reads a whole parse (one
  // that waits for a parse to land takes them as its sign).
  const bool storeSegments = !segments;
  if (!segments) {
    audit->recordMiss();
    segments = std::make_shared<const FormattedTextSegments>(FormattedTextSegment::split(text));
  }
  // A streaming text's next version: the segments that read as in the version prewarmed before take its parse and
  // table widths (both read nothing but the segment), so only the changed ones are parsed again.
  const bool streaming = cacheKey && isStreamingMarkdownKey(*cacheKey);
  std::shared_ptr<const StreamingParse> previous;
  if (streaming) {
    std::lock_guard lock(streamingParseMutex_);
    previous = lastStreamingParse_;
    inlineCache.cache.streaming.beginHolding();
  }
  auto made = std::make_shared<StreamingParse>(
      StreamingParse{segments, std::vector<StreamingParse::Segment>(segments->size())});
  for (std::size_t s = 0; s < segments->size(); ++s) {
    const FormattedTextSegment& segment = (*segments)[s];
    if (segment.isCode || isBlank(segment.content)) continue;
    const StreamingParse::Segment* before =
        previous && s < previous->segments->size() && previous->parsed[s].blocks &&
                (*previous->segments)[s].content == segment.content
            ? &previous->parsed[s]
            : nullptr;
    // A segment as in the version before has its characters counted already (only a key counts them).
    const std::int64_t count = before ? before->characters : cacheKey ? characters(segment.content) : 0;
    const std::string bKey = blocksKey(cacheKey, s, segment.content, count);
    MarkdownBlocks parsed = blocks.blockStore.value(bKey).value_or(nullptr);
    std::size_t parsedBytes = 0;
    if (!parsed && before) {
      parsed = before->blocks;
      parsedBytes = before->blockBytes;
      blocks.blockStore.setMeasuredValue(parsed, bKey, parsedBytes);
    }
    if (!parsed) {
      audit->recordMiss();
      parsed = platform::Perf::measure(
          "MarkdownBlockCache.parse", [&] { return "key=" + bKey; },
          [&] { return std::make_shared<const MarkdownBlockList>(MarkdownBlock::parseResolved(segment.content)); });
      parsedBytes = markdownBytes(parsed);
      blocks.blockStore.setMeasuredValue(parsed, bKey, parsedBytes);
    }
    // Found under its key (prewarmed before): measured for the next version only.
    if (streaming && parsedBytes == 0) parsedBytes = markdownBytes(parsed);
    StreamingParse::Segment& now = made->parsed[s];
    now.blocks = parsed;
    now.blockBytes = parsedBytes;
    now.characters = count;
    // The same segment as in the version before: its pieces are in the cache under the same keys (a streaming text's
    // pieces are keyed by their own text) and are made the most recently used, in the order they are warmed in, with
    // no key made again; one the cache let go of is rendered again.
    const bool piecesAsBefore = streaming && before && before->blocks == parsed && before->piecesWarmed;
    if (piecesAsBefore) {
      // Touched by where they stand when the version before held them all (no eviction took one since).
      now.held = before->held;
      if (!now.held || !inlineCache.cache.streaming.touchHeld(*now.held)) {
        const StreamingParse::Pieces& pieces = *before->pieces;
        std::vector<LRUStringCache<MarkdownInlineValue>::SplitKey> keys;
        keys.reserve(pieces.texts.size());
        for (std::size_t i = 0; i < pieces.texts.size(); ++i) {
          keys.push_back({kStreamingPiecePrefix, pieces.texts[i], pieces.hashes[i]});
        }
        now.held = std::make_shared<LRUStringCache<MarkdownInlineValue>::Held>();
        for (const std::size_t i : inlineCache.cache.streaming.touch(keys, now.held.get())) {
          inlineCache.warm(pieces.texts[i], std::string(kStreamingPiecePrefix).append(pieces.texts[i]));
        }
      }
      now.pieces = before->pieces;
    }
    now.piecesWarmed = streaming;
    StreamingParse::Pieces warmed;
    for (std::size_t j = 0; j < parsed->size(); ++j) {
      const MarkdownBlock& block = (*parsed)[j];
      const bool isTable = block.kind == MarkdownBlock::Kind::table;
      if (piecesAsBefore && !isTable) continue;
      std::string tKey;
      MarkdownColumnWidths widths;
      if (isTable) {
        tKey = tableKey(bKey, j, block);
        widths = tableLayout.store.value(tKey).value_or(nullptr);
        if (!widths && before && before->blocks == parsed && j < before->tableWidths.size()) {
          widths = before->tableWidths[j];
          if (widths) tableLayout.store.setValue(widths, tKey);
        }
        if (piecesAsBefore && widths) {
          now.tableWidths.resize(parsed->size());
          now.tableWidths[j] = widths;
          continue;
        }
      }
      // A table's cells are exactly its inline pieces, so their rendered text also serves the column widths.
      std::vector<MarkdownInlineValue> renderedCells;
      const auto pieces = block.inlineTexts(static_cast<std::int64_t>(j));
      if (isTable) renderedCells.reserve(pieces.size());
      for (const auto& [id, piece] : pieces) {
        const std::string key = inlineKey(bKey, id, piece);
        MarkdownInlineValue value = inlineCache.warm(piece, key);
        if (isTable) renderedCells.push_back(std::move(value));
        if (streaming && !piecesAsBefore) {
          warmed.texts.push_back(piece);
          warmed.hashes.push_back(LRUStringCache<MarkdownInlineValue>::hashOf(key));
        }
      }
      if (isTable) {
        if (!widths) {
          widths = std::make_shared<const std::vector<double>>(tableLayout.measureRenderedColumns(block, renderedCells));
          tableLayout.store.setValue(widths, tKey);
        }
        if (streaming) {
          now.tableWidths.resize(parsed->size());
          now.tableWidths[j] = widths;
        }
      }
    }
    if (streaming && !piecesAsBefore) now.pieces = std::make_shared<const StreamingParse::Pieces>(std::move(warmed));
  }
  if (streaming) {
    std::lock_guard lock(streamingParseMutex_);
    lastStreamingParse_ = std::move(made);
  }
  if (storeSegments) blocks.segmentStore.setValue(segments, top);
  // A long text's lists leave their storage for a parse that follows at once. A streaming reply's next version
  // does; a settled text's parse is the last for a while, so what it left goes back now rather than stay with an
  // idle app.
  if (!streaming && text.size() >= LargeBuffers::kLargeTextBytes) LargeBuffers::releaseKept();
}

void MarkdownCaches::prewarmToShow(std::string_view text, std::optional<std::string_view> cacheKey) {
  prewarm(text, cacheKey);
  if (auto ahead = showAhead()) ahead->prepare(*this, text, cacheKey);
}

std::shared_ptr<MarkdownShowAhead> MarkdownCaches::showAhead() const {
  std::lock_guard lock(showAheadMutex_);
  return showAhead_;
}

void MarkdownCaches::setShowAhead(std::shared_ptr<MarkdownShowAhead> ahead) {
  std::lock_guard lock(showAheadMutex_);
  showAhead_ = std::move(ahead);
}

}  // namespace orvek
