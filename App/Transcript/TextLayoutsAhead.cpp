/*
 * Prepares text layouts, and images of them where allowed, so that a piece of a message can be
 * shown without being laid out on the spot. `take` notes the font, colours and pixel ratio that
 * each role was last asked for with, and `noteWidth` its width; `prepare` combines these with the
 * parsed blocks and inline runs already in the caches. Nothing is prepared until a `take` has made
 * some role's style known. Finished entries wait in `entries_`, oldest first, with `byHash_`
 * pointing into that list; both, the styles and the running totals are guarded by `mutex_`.
 */
#include "App/Transcript/TextLayoutsAhead.h"

#include <QtCore/QHashFunctions>
#include <QtGui/QFontMetricsF>
#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

#include "App/Markdown/MarkdownBlock.h"
#include "App/Markdown/TextLayoutBudget.h"
#include "Platform/Text.h"

namespace orvek {

namespace {

// A font that shares nothing with `font`. Fonts fill their engine cache as they are used, and two threads that use
// copies sharing one font would fill the same cache at once.
QFont separateCopy(const QFont& font) {
  // Setting the opposite value first matters: a setter given the value the font already has may
  // return without detaching. The setters also mark kerning as explicitly set, so the resolve mask
  // is put back last.
  QFont copy = font;
  copy.setKerning(!font.kerning());  // detaches
  copy.setKerning(font.kerning());
  copy.setResolveMask(font.resolveMask());
  return copy;
}

// One piece to lay out: `role` indexes the styles, and `marker` is the list marker whose width
// decides the indent, empty outside lists.
struct Planned {
  int role = 0;
  QString text;
  std::vector<SelectableTextView::Span> spans;
  QString marker;
};

// The pieces the formatted text of a message draws, as its view plans them from the caches: code segments in their
// line groups, and the inline pieces of each block of the prose segments. What the caches do not hold is left out.
std::vector<Planned> plannedPieces(const MarkdownCaches& caches, std::string_view text,
                                   std::optional<std::string_view> cacheKey) {
  std::vector<Planned> out;
  auto& cached = const_cast<MarkdownCaches&>(caches);  // lookups only (they refresh the entries' use)
  // A missing entry and a null one both end here with no pieces; nothing is parsed to fill the
  // gap.
  const auto segments = cached.blocks.segmentStore.value(MarkdownCaches::topKey(text, cacheKey));
  if (!segments || !*segments) return out;
  for (std::size_t s = 0; s < (*segments)->size(); ++s) {
    const FormattedTextSegment& segment = (**segments)[s];
    if (segment.isCode) {
      const auto capped = TextLayoutBudget::cap(segment.content, TextLayoutBudget::kMaxLines);
      for (const std::string& group : TextLayoutBudget::lineGroups(capped.head)) {
        out.push_back(Planned{TextLayoutsAhead::code, QString::fromStdString(group), {}});
      }
      continue;
    }
    if (platform::trimmed(segment.content).empty()) continue;
    // The key carries the segment's index `s`, which counts code and blank segments too, so those
    // are skipped without renumbering.
    const std::string bKey = MarkdownCaches::blocksKey(cacheKey, s, segment.content);
    const auto blocks = cached.blocks.blockStore.value(bKey);
    if (!blocks || !*blocks) continue;
    for (std::size_t j = 0; j < (*blocks)->size(); ++j) {
      const MarkdownBlock& block = (**blocks)[j];
      for (const auto& [id, piece] : block.inlineTexts(static_cast<std::int64_t>(j))) {
        const int role = TextLayoutsAhead::roleOf(block, id);
        const auto value = cached.inlineCache.cache.value(MarkdownCaches::inlineKey(bKey, id, piece));
        if (!value || !*value) continue;
        auto [shown, spans] = SelectableTextView::styled(**value);
        out.push_back(Planned{role, std::move(shown), std::move(spans),
                              TextLayoutsAhead::markerOf(block, static_cast<std::int64_t>(j), id)});
      }
    }
  }
  return out;
}

// Draws the layout the piece will draw (the wrapped one when there is one) into an image, as the piece's paint would
// draw it, with room around it for glyphs that reach out of their lines.
void drawAhead(TextLayoutsAhead::Laid& laid, const QFont& font, const QColor& pen, qreal dpr) {
  const QTextLayout& drawn = laid.atWidth ? *laid.atWidth : *laid.natural;
  const int margin = static_cast<int>(std::ceil(QFontMetricsF(font).height()));
  // A word that cannot be broken may reach past the wrap width, so the widest line can enlarge the
  // image.
  const int width = laid.atWidth ? std::max(laid.width, static_cast<int>(std::ceil(SelectableTextView::widestLine(drawn))))
                                 : laid.naturalSize.width();
  const int height = laid.atWidth ? laid.height : laid.naturalSize.height();
  const QSize size(width + 2 * margin, height + 2 * margin);
  // Four bytes per pixel, in device pixels: 300 x 100 at ratio 2 is 4 * 300 * 100 * 4 = 480000
  // bytes. The sum is done in double so that huge sizes cannot overflow. A piece over the limit
  // keeps its layout and just has no image.
  const double bytes = 4.0 * size.width() * size.height() * dpr * dpr;
  if (size.isEmpty() || bytes > static_cast<double>(TextLayoutsAhead::kMaxPieceImageBytes)) return;
  QImage image(size * dpr, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(dpr);
  image.fill(Qt::transparent);
  {
    // The painter's scope ends before the image is moved, since an image must not be moved away
    // while it is being painted on.
    QPainter painter(&image);
    painter.setPen(pen);
    drawn.draw(&painter, QPointF(margin, margin));
  }
  laid.image = std::move(image);
  laid.pen = pen;
  // The text starts at (margin, margin) inside the image, so whoever draws the image has to shift
  // it back by this much.
  laid.margin = margin;
}

}  // namespace

// Within an id's last six digits, the thousands give the row, and row 0 is the header: 3000012
// leaves 12, 12 / 1000 = 0, a header; 3002001 leaves 2001, row 2, a cell.
TextLayoutsAhead::Role TextLayoutsAhead::tableRole(std::int64_t cellID) {
  return (cellID % 1000000) / 1000 == 0 ? tableHeader : tableCell;
}

TextLayoutsAhead::Role TextLayoutsAhead::roleOf(const MarkdownBlock& block, std::int64_t pieceID) {
  using Kind = MarkdownBlock::Kind;
  switch (block.kind) {
    // Relies on the heading roles being consecutive in the enum. Levels are clamped, so level 6
    // gets the role of level 4 and level 0 that of level 1.
    case Kind::heading: return static_cast<Role>(heading1 + std::clamp(block.level, 1, 4) - 1);
    case Kind::blockquote: return quote;
    case Kind::bulletList:
    case Kind::orderedList: return listItem;
    case Kind::table: return tableRole(pieceID);
    case Kind::paragraph:
    case Kind::image:
    case Kind::horizontalRule: break;
  }
  return paragraph;
}

// `k` counts from zero, so the first ordered item gives "1."; blocks that are not lists give an
// empty string.
QString TextLayoutsAhead::listMarker(const MarkdownBlock& block, std::size_t k) {
  using Kind = MarkdownBlock::Kind;
  if (block.kind == Kind::orderedList) return QString::number(k + 1) + QLatin1Char('.');
  if (block.kind == Kind::bulletList) return QStringLiteral("\u2022");
  return {};
}

QString TextLayoutsAhead::markerOf(const MarkdownBlock& block, std::int64_t blockIndex, std::int64_t pieceID) {
  if (block.kind != MarkdownBlock::Kind::bulletList && block.kind != MarkdownBlock::Kind::orderedList) return {};
  // List items have the id blockIndex * 1000 + 1 + k: in block 2, id 2003 is k = 2, marked "3."
  // when ordered. An id outside the items gets no marker.
  const std::int64_t k = pieceID - blockIndex * 1000 - 1;
  if (k < 0 || k >= static_cast<std::int64_t>(block.items.size())) return {};
  const std::string& item = block.items[static_cast<std::size_t>(k)];
  if (TextLayoutBudget::isLarge(item)) return {};
  return listMarker(block, static_cast<std::size_t>(k));
}

std::shared_ptr<TextLayoutsAhead> TextLayoutsAhead::of(MarkdownCaches& caches) {
  // The cast gives null both when nothing is stored and when the stored object is of another type;
  // in either case a new one takes its place.
  if (auto existing = std::dynamic_pointer_cast<TextLayoutsAhead>(caches.showAhead())) return existing;
  auto made = std::make_shared<TextLayoutsAhead>();
  made->drawAhead_ = drawsAlikeThroughImages();
  caches.setShowAhead(made);
  return made;
}

std::size_t TextLayoutsAhead::hashOf(const QString& text) { return static_cast<std::size_t>(qHash(text)); }

// Compares text painted straight onto white with the same text painted onto a transparent image
// first. Glyph smoothing can depend on what lies beneath, and if one pixel differs no images are
// made ahead. The test runs once per process.
bool TextLayoutsAhead::drawsAlikeThroughImages() {
  static const bool alike = [] {
    QFont font = QGuiApplication::font();
    font.setPixelSize(15);
    SelectableTextView::LayoutInputs inputs{QStringLiteral("Quick brown fox, 0123 \u00e9\u00df"), {}, font, false,
                                            Qt::blue, Qt::gray, 0};
    const auto layout = SelectableTextView::layOut(inputs, 0, nullptr);
    const QSize size(240, 30);
    QImage direct(size, QImage::Format_ARGB32_Premultiplied);
    direct.fill(Qt::white);
    QImage through = direct;
    {
      QPainter painter(&direct);
      painter.setPen(Qt::black);
      layout->draw(&painter, QPointF(3, 3));
    }
    QImage text(size, QImage::Format_ARGB32_Premultiplied);
    text.fill(Qt::transparent);
    {
      QPainter painter(&text);
      painter.setPen(Qt::black);
      layout->draw(&painter, QPointF(3, 3));
    }
    {
      QPainter painter(&through);
      painter.drawImage(0, 0, text);
    }
    return direct == through;
  }();
  return alike;
}

// Hands over a prepared piece and removes it, so each entry is given out at most once; a text that
// occurs twice needs two entries. The style is noted even when nothing matches, since that is how
// `prepare` learns it. The pen and ratio are not part of the match; `Laid` carries the pen its
// image was drawn with.
std::optional<TextLayoutsAhead::Laid> TextLayoutsAhead::take(int role, const SelectableTextView::LayoutInputs& inputs,
                                                             const QColor& pen, qreal dpr) {
  if (role < 0 || role >= roleCount) return std::nullopt;
  std::lock_guard lock(mutex_);
  Style& style = styles_[static_cast<std::size_t>(role)];
  if (!style.known || style.font != inputs.font || style.link != inputs.link || style.codeFill != inputs.codeFill) {
    style.known = true;
    style.font = separateCopy(inputs.font);
    style.link = inputs.link;
    style.codeFill = inputs.codeFill;
  }
  style.pen = pen;
  style.dpr = dpr;
  if (entries_.empty()) return std::nullopt;
  const std::size_t hash = hashOf(inputs.text);
  auto [begin, end] = byHash_.equal_range(hash);
  for (auto it = begin; it != end; ++it) {
    Entry& entry = *it->second;
    // The hash covers the text alone, so the same words in another font or indent land in the same
    // bucket and must be told apart here.
    if (!(entry.inputs == inputs)) continue;
    // The image moves out with `laid`, so its size is subtracted from there, while the text length
    // is still read from the entry before it is erased.
    Laid laid = std::move(entry.laid);
    characters_ -= static_cast<std::size_t>(entry.inputs.text.size());
    imageBytes_ -= static_cast<std::size_t>(laid.image.sizeInBytes());
    entries_.erase(it->second);
    byHash_.erase(it);
    ++taken_;
    return laid;
  }
  return std::nullopt;
}

void TextLayoutsAhead::noteWidth(int role, int width) {
  if (role < 0 || role >= roleCount || width <= 0) return;
  std::lock_guard lock(mutex_);
  styles_[static_cast<std::size_t>(role)].width = width;
}

// The caller holds `mutex_` and has made sure `entries_` is not empty. Several entries can share a
// hash, so the index is searched for the very iterator being dropped.
void TextLayoutsAhead::dropOldest() {
  const Entries::iterator oldest = entries_.begin();
  auto [begin, end] = byHash_.equal_range(oldest->hash);
  for (auto it = begin; it != end; ++it) {
    if (it->second == oldest) {
      byHash_.erase(it);
      break;
    }
  }
  characters_ -= static_cast<std::size_t>(oldest->inputs.text.size());
  imageBytes_ -= static_cast<std::size_t>(oldest->laid.image.sizeInBytes());
  entries_.erase(oldest);
}

void TextLayoutsAhead::prepare(const MarkdownCaches& caches, std::string_view text,
                               std::optional<std::string_view> cacheKey) {
  if (text.empty() || text.size() > kMaxTextBytes) return;
  // The styles as last noted, with fonts of this call's own.
  std::array<Style, roleCount> styles;
  std::array<QFont, roleCount> fonts;
  bool draw = false;
  {
    // The lock is held only to copy the styles and, at the end, to merge the results, so `take`
    // does not wait while text is laid out and drawn.
    std::lock_guard lock(mutex_);
    styles = styles_;
    draw = drawAhead_;
    for (std::size_t r = 0; r < styles.size(); ++r) {
      if (styles[r].known) fonts[r] = separateCopy(styles[r].font);
    }
  }
  if (std::none_of(styles.begin(), styles.end(), [](const Style& s) { return s.known; })) return;
  Entries made;
  for (Planned& piece : plannedPieces(caches, text, cacheKey)) {
    const Style& style = styles[static_cast<std::size_t>(piece.role)];
    if (!style.known || piece.text.isEmpty()) continue;
    Entry entry;
    entry.hash = hashOf(piece.text);
    const QFont& font = fonts[static_cast<std::size_t>(piece.role)];
    // These inputs are the key that `take` compares, so they keep the noted font and word wrap on.
    // The layout itself uses `own`, with this call's separate font.
    entry.inputs = SelectableTextView::LayoutInputs{std::move(piece.text), std::move(piece.spans), style.font, true,
                                                    style.link, style.codeFill,
                                                    SelectableTextView::markerIndent(piece.marker, font)};
    SelectableTextView::LayoutInputs own = entry.inputs;
    own.font = font;
    own.wordWrap = false;
    qreal height = 0;
    entry.laid.natural = SelectableTextView::layOut(own, 0, &height);
    entry.laid.naturalSize = QSize(static_cast<int>(std::ceil(SelectableTextView::widestLine(*entry.laid.natural))),
                                   static_cast<int>(std::ceil(height)));
    // Table cells each have their column's width; other pieces wrap at the width their kind last wrapped at.
    const bool table = piece.role == tableHeader || piece.role == tableCell;
    // With a noted width of 600, a piece 900 wide also gets a wrapped layout, while one 400 wide
    // fits and keeps only the natural one.
    if (!table && style.width > 0 && entry.laid.naturalSize.width() > style.width) {
      own.wordWrap = true;
      entry.laid.atWidth = SelectableTextView::layOut(own, style.width, &height);
      entry.laid.width = style.width;
      entry.laid.height = static_cast<int>(std::ceil(height));
    }
    if (draw && style.pen.isValid()) drawAhead(entry.laid, own.font, style.pen, style.dpr);
    made.push_back(std::move(entry));
  }
  if (made.empty()) return;
  std::lock_guard lock(mutex_);
  for (auto it = made.begin(); it != made.end();) {
    // The successor is read before the splice, after which `it` belongs to `entries_`. Splicing
    // keeps list iterators valid, so `it` can be stored in the index.
    auto next = std::next(it);
    characters_ += static_cast<std::size_t>(it->inputs.text.size());
    imageBytes_ += static_cast<std::size_t>(it->laid.image.sizeInBytes());
    entries_.splice(entries_.end(), made, it);
    byHash_.emplace(it->hash, it);
    it = next;
  }
  // Oldest entries go first until all three limits hold. A batch that is too big by itself loses
  // its own first pieces, and the empty check ends the loop.
  while (!entries_.empty() &&
         (entries_.size() > kMaxPieces || characters_ > kMaxCharacters || imageBytes_ > kMaxImageBytes)) {
    dropOldest();
  }
}

std::size_t TextLayoutsAhead::waiting() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::size_t TextLayoutsAhead::taken() const {
  std::lock_guard lock(mutex_);
  // Counts successful takes only; entries dropped for space are not included.
  return taken_;
}

}  // namespace orvek
