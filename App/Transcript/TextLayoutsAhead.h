#pragma once

// The text of new messages laid out and drawn ahead, off the main thread. When a message's parse lands, the pieces
// its formatted text will draw are laid out in the font and colours that the last shown piece of their kind had
// (and, for a paragraph wider than that, at the width it wrapped at) and drawn into an image in its text colour, and
// the piece that shows them takes these layouts instead of laying its text out in the frame that shows the message,
// and draws the image in its first paint.
//
//   auto ahead = TextLayoutsAhead::of(caches);              // main thread: made and set on the caches once
//   caches.prewarmToShow(text, key);                        // any thread: parse, then lay out
//   piece->setLayoutsAhead(ahead, TextLayoutsAhead::paragraph);
//
// A piece takes a layout only when its inputs (text, styles, font, wrapping, colours) equal those the layout was
// made from, so a guess that missed costs no more than the layout the piece makes itself; it draws the image only
// when its text colour and pixel ratio are those the image was drawn with, and only where text drawn into an image
// and then onto the view gives the very pixels of text drawn onto the view (`drawsAlikeThroughImages`: not where
// text is drawn with subpixel antialiasing, which needs an opaque background). A kind of piece is laid out ahead
// only once one of its kind was shown. Layouts nobody took are let go, oldest first, past kMaxPieces, kMaxCharacters
// or kMaxImageBytes.

#include <QtCore/QSize>
#include <QtGui/QImage>

#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "App/Markdown/MarkdownCaches.h"
#include "App/Transcript/SelectableTextView.h"

namespace orvek {

class TextLayoutsAhead final : public MarkdownShowAhead, public SelectableTextLayoutsAhead {
 public:
  // The kinds of pieces, each with its own font, colours and width.
  enum Role : int {
    paragraph,
    quote,
    listItem,
    heading1,
    heading2,
    heading3,
    heading4,
    tableHeader,
    tableCell,
    code,
    roleCount
  };
  // The header row's cells, or the others, by a table cell's piece id.
  static Role tableRole(std::int64_t cellID);
  // The kind of the inline piece `pieceID` of a block (images and rules have none: paragraph).
  static Role roleOf(const MarkdownBlock& block, std::int64_t pieceID);
  // The marker of item `k` of a list ("•", "3."); empty for other blocks.
  static QString listMarker(const MarkdownBlock& block, std::size_t k);
  // The marker that the piece `pieceID` of block `blockIndex` draws beside its text: an item drawn in one piece
  // draws its list's marker; other pieces draw none.
  static QString markerOf(const MarkdownBlock& block, std::int64_t blockIndex, std::int64_t pieceID);

  static constexpr std::size_t kMaxPieces = 2048;
  static constexpr std::size_t kMaxCharacters = 100000;
  static constexpr std::size_t kMaxImageBytes = 48u << 20;
  // A piece whose image would take more is laid out ahead but not drawn.
  static constexpr std::size_t kMaxPieceImageBytes = 8u << 20;
  // Larger texts are not laid out ahead (a message is drawn capped well below this).
  static constexpr std::size_t kMaxTextBytes = 65536;

  // The store of these caches, made and set on them on first use. Main thread.
  static std::shared_ptr<TextLayoutsAhead> of(MarkdownCaches& caches);

  // Main thread: notes the inputs that pieces of this kind are shown with (and their text colour and pixel ratio),
  // and takes the layouts made ahead from exactly these inputs, if any.
  std::optional<Laid> take(int role, const SelectableTextView::LayoutInputs& inputs, const QColor& pen,
                           qreal dpr) override;
  // Main thread: the width that pieces of this kind wrap at.
  void noteWidth(int role, int width) override;

  // Lays out the pieces that the formatted text of `text` draws, from its parse in the caches. Any thread.
  void prepare(const MarkdownCaches& caches, std::string_view text, std::optional<std::string_view> cacheKey) override;

  // Whether text drawn into a transparent image and the image drawn onto the view gives the same pixels as the text
  // drawn onto the view, checked once on a sample. Main thread.
  static bool drawsAlikeThroughImages();

  // The layouts waiting to be taken, and the pieces taken so far.
  std::size_t waiting() const;
  std::size_t taken() const;

 private:
  struct Style {
    bool known = false;
    QFont font;  // a copy of its own: never drawn with on the main thread
    QColor link;
    QColor codeFill;
    QColor pen;
    qreal dpr = 1;
    int width = -1;
  };
  struct Entry {
    std::size_t hash = 0;
    SelectableTextView::LayoutInputs inputs;
    Laid laid;
  };
  using Entries = std::list<Entry>;

  static std::size_t hashOf(const QString& text);
  void dropOldest();

  mutable std::mutex mutex_;
  std::array<Style, roleCount> styles_{};
  Entries entries_;  // oldest first
  std::unordered_multimap<std::size_t, Entries::iterator> byHash_;
  std::size_t characters_ = 0;
  std::size_t imageBytes_ = 0;
  bool drawAhead_ = false;
  std::size_t taken_ = 0;
};

}  // namespace orvek
