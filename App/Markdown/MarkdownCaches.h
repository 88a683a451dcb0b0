#pragma once

// The shared caches of parsed Markdown, the audit of parses and the background repair.
//
// Views only read these caches; prewarm() fills every level for one text off the main thread:
//   segments of a text       under the top key (the caller's cache key, or the text itself)
//   blocks of prose segment s  under cacheKey + ":s" + s + ":" + characters (or the segment's text without a key)
//   inline piece n (text p)  under blocksKey + ":i" + n + ":" + characters of p (of a streaming text: "sp:i:" + p)
//   column widths of table j under blocksKey + ":t" + j + ":" + characters of all its cells
// Keys that begin "sp:" (streaming text) live in the small streaming stores, all others in the settled stores.
// Callers end their keys with the text's character count, so a changed text never meets a stale entry.
// The segments are stored after every level below them, so a text whose segments are in the caches was parsed whole.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "App/Markdown/LRUStringCache.h"
#include "App/Markdown/MarkdownBlock.h"
#include "App/Markdown/MarkdownInline.h"
#include "App/Markdown/MarkdownRepair.h"

namespace orvek {

using MarkdownSegments = std::shared_ptr<const FormattedTextSegments>;
using MarkdownBlocks = std::shared_ptr<const MarkdownBlockList>;
using MarkdownInlineValue = std::shared_ptr<const MarkdownAttributedText>;
using MarkdownColumnWidths = std::shared_ptr<const std::vector<double>>;

// The bytes an entry of each level holds, as the caches' byte limits count them.
std::size_t markdownBytes(const MarkdownSegments& segments);
std::size_t markdownBytes(const MarkdownBlocks& blocks);
std::size_t markdownBytes(const MarkdownInlineValue& text);

class MarkdownInlineCache {
 public:
  static constexpr std::size_t kSettledLimit = 16384;
  static constexpr std::size_t kStreamingLimit = 2048;
  // The settled pieces' bytes: a conversation of thousands of long replies keeps the pieces of those read last.
  static constexpr std::size_t kSettledBytes = 64u << 20;

  explicit MarkdownInlineCache(std::shared_ptr<MarkdownParseAudit> audit)
      : audit(std::move(audit)),
        cache(kSettledLimit, kStreamingLimit, kSettledBytes,
              [](const MarkdownInlineValue& v) { return markdownBytes(v); }) {}

  // Renders the text into the cache under the key unless an entry is there; returns the entry.
  MarkdownInlineValue warm(std::string_view text, std::string_view key);

  static MarkdownAttributedText render(std::string_view text) { return MarkdownInline::render(text); }

  std::shared_ptr<MarkdownParseAudit> audit;
  MarkdownCacheStore<MarkdownInlineValue> cache;
};

class MarkdownBlockCache {
 public:
  static constexpr std::size_t kSettledLimit = 4096;
  static constexpr std::size_t kStreamingLimit = 256;
  // The settled blocks' and segments' bytes (each store its own).
  static constexpr std::size_t kSettledBlockBytes = 64u << 20;
  static constexpr std::size_t kSettledSegmentBytes = 32u << 20;

  explicit MarkdownBlockCache(std::shared_ptr<MarkdownParseAudit> audit)
      : audit(std::move(audit)),
        blockStore(kSettledLimit, kStreamingLimit, kSettledBlockBytes,
                   [](const MarkdownBlocks& v) { return markdownBytes(v); }),
        segmentStore(kSettledLimit, kStreamingLimit, kSettledSegmentBytes,
                     [](const MarkdownSegments& v) { return markdownBytes(v); }) {}

  std::shared_ptr<MarkdownParseAudit> audit;
  MarkdownCacheStore<MarkdownBlocks> blockStore;
  MarkdownCacheStore<MarkdownSegments> segmentStore;
};

class MarkdownTableLayoutCache {
 public:
  static constexpr std::size_t kSettledLimit = 1024;
  static constexpr std::size_t kStreamingLimit = 64;
  static constexpr double kMinWidth = 60;
  static constexpr double kMaxWidth = 260;

  // Width of a cell's plain text in the table font (14 points; semibold for header cells), at text scale 1.
  using Measure = std::function<double(std::string_view text, bool header)>;

  explicit MarkdownTableLayoutCache(Measure measure);

  // One width per column: each cell's rendered text measured, ceil + 2, clamped to 60...260, widest per column.
  std::vector<double> measureColumns(const std::vector<std::string>& headers,
                                     const std::vector<std::vector<std::string>>& rows,
                                     std::size_t columnCount) const;
  // The same widths from cells already rendered: the header cells, then each row's cells, in order.
  std::vector<double> measureRenderedColumns(const MarkdownBlock& table,
                                             const std::vector<MarkdownInlineValue>& renderedCells) const;

  MarkdownCacheStore<MarkdownColumnWidths> store;

 private:
  // A cell's width (ceil + 2, clamped): measured once per text and kind of cell, then remembered (a table growing at
  // a streamed reply's tail is measured again on every update, nearly all of it cells measured before). Any thread.
  double cellWidth(std::string_view text, bool header) const;

  static constexpr std::size_t kCellWidthLimit = 512;
  Measure measure_;
  mutable std::mutex cellWidthsMutex_;
  mutable std::unordered_map<std::string, double> cellWidths_;  // keyed by "h" or "b" and the cell's text
};

class MarkdownCaches;

// What a view layer makes ahead, off the main thread, for a text about to be shown once its parse is in the caches
// (the transcript lays out its pieces, so the frame that shows a new message does not).
class MarkdownShowAhead {
 public:
  virtual ~MarkdownShowAhead() = default;
  // Any thread.
  virtual void prepare(const MarkdownCaches& caches, std::string_view text,
                       std::optional<std::string_view> cacheKey) = 0;
};

class MarkdownCaches {
 public:
  // The background repair reads `clock` (the app's scheduler). Without a measure, table cells are measured in the
  // system font through Qt's font metrics; the app passes the measure of its own table font
  // (measureMarkdownTableCell in App/Transcript/MarkdownTableView.h).
  explicit MarkdownCaches(platform::Scheduler& clock, MarkdownTableLayoutCache::Measure measure = {});
  // The repair reads the clock through `clock` (a clock looked up on each reading).
  explicit MarkdownCaches(MarkdownRepair::Clock clock, MarkdownTableLayoutCache::Measure measure = {});
  MarkdownCaches(const MarkdownCaches&) = delete;
  MarkdownCaches& operator=(const MarkdownCaches&) = delete;

  // Fills every cache level for the text; looks up before it computes. Any thread.
  void prewarm(std::string_view text, std::optional<std::string_view> cacheKey = std::nullopt);

  // The same, then what the view layer makes ahead for showing the text (for a text that is about to be shown, such
  // as a message that just arrived). Any thread.
  void prewarmToShow(std::string_view text, std::optional<std::string_view> cacheKey = std::nullopt);
  // Lets go of every settled parse (under memory pressure): texts shown later are parsed again off the main thread,
  // their plain text drawn meanwhile. Streaming texts keep theirs. Any thread.
  void releaseSettled();

  // The view layer's work ahead of showing; none until a view layer sets it. Any thread.
  std::shared_ptr<MarkdownShowAhead> showAhead() const;
  void setShowAhead(std::shared_ptr<MarkdownShowAhead> ahead);

  // A message's text: conversation id + ":" + sequence id + ":" + its characters as a reader counts them (grapheme
  // clusters). The model that parses a message ahead and the view that shows it key it alike.
  static std::string messageKey(std::string_view conversationID, std::int64_t sequenceID, std::size_t characters);
  static std::string messageKey(std::string_view conversationID, std::int64_t sequenceID, std::string_view text);
  // "sp:" + scope + ":" + tick + ":" + count.
  static std::string streamingKey(std::string_view scope, std::int64_t tick, std::int64_t count);

  // The keys of each level.
  static std::string topKey(std::string_view text, std::optional<std::string_view> cacheKey);
  static std::string blocksKey(std::optional<std::string_view> cacheKey, std::size_t segmentIndex,
                               std::string_view content);
  static std::string inlineKey(std::string_view blocksKey, std::int64_t id, std::string_view text);
  static constexpr std::string_view kStreamingPiecePrefix = "sp:i:";
  static std::string tableKey(std::string_view blocksKey, std::size_t blockIndex, const MarkdownBlock& table);

 private:
  // The parse of the streaming text prewarmed last: its segments, and of each prose segment its blocks and the widths
  // of its tables (by block index; none for other blocks).
  struct StreamingParse {
    // A segment's inline pieces as warmed (views into its blocks) and the hashes of their keys.
    struct Pieces {
      std::vector<std::string_view> texts;
      std::vector<std::size_t> hashes;
    };
    struct Segment {
      MarkdownBlocks blocks;
      std::size_t blockBytes = 0;   // of `blocks`, as the block store measures them
      std::int64_t characters = 0;  // of the segment, as its blocks key counts them
      std::vector<MarkdownColumnWidths> tableWidths;
      // The next version, when it holds the same segment, makes its pieces the most recently used without making
      // their keys again (shared with that version, as they view the same blocks).
      bool piecesWarmed = false;
      std::shared_ptr<const Pieces> pieces;
      // Their entries in the streaming store, when the touch that made them the most recently used found them all.
      std::shared_ptr<LRUStringCache<MarkdownInlineValue>::Held> held;
    };
    MarkdownSegments segments;
    std::vector<Segment> parsed;
  };

  // The blocks key with the segment's `characters` already counted (unused without a cache key).
  static std::string blocksKey(std::optional<std::string_view> cacheKey, std::size_t segmentIndex,
                               std::string_view content, std::int64_t characters);

  // Declared before the public parts: the repair, declared last, ends first, since the job it is running may still
  // read and write these.
  mutable std::mutex showAheadMutex_;
  std::shared_ptr<MarkdownShowAhead> showAhead_;
  std::mutex streamingParseMutex_;
  std::shared_ptr<const StreamingParse> lastStreamingParse_;

 public:
  std::shared_ptr<MarkdownParseAudit> audit;
  MarkdownInlineCache inlineCache;
  MarkdownBlockCache blocks;
  MarkdownTableLayoutCache tableLayout;
  MarkdownRepair repair;
};

}  // namespace orvek
