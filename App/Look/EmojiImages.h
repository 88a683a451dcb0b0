#pragma once

// Emoji drawn once into pixmaps and shown as images. Colour emoji are bitmaps in the font: each text layout of one
// decodes its glyph image again, which costs milliseconds per label, while a label showing the emoji as an inline
// image only looks the pixmap up.
//
//   EmojiImages::serve(label);   // once: the label's rich text may then hold emoji images
//   label->setText(EmojiImages::richText(emoji, label->font(), textColour, label->devicePixelRatioF()) + rest);
//
// A pixmap holds the text laid out as one line in `font` and `color` (the colour of glyphs that have none of their
// own), as wide and tall as that line, at `dpr` device pixels per pixel. Pixmaps are kept in a cache of their own
// (bounded by size, least recently used go first), keyed by the text, font, colour and scale, so another font size,
// colour or screen scale draws anew. GUI thread only.

#include <QtCore/QSizeF>
#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtGui/QFont>

#include <functional>
#include <vector>

class QLabel;
class QObject;
class QPixmap;

namespace orvek::EmojiImages {

// `base` with the installed colour emoji family (Noto Color Emoji, from fonts-noto-color-emoji) put before its own,
// for text that is an emoji and nothing else: a text face that has a plain outline of some emoji (DejaVu Sans has
// 😀) would draw that instead of the picture. `base` itself where no colour emoji family is installed.
QFont colourEmojiFont(const QFont& base);

// `text` drawn as above; a null pixmap for empty text.
QPixmap pixmap(const QString& text, const QFont& font, const QColor& color, double dpr);

// `text` drawn centred in a pixmap of `frame`'s size (as QPainter::drawText with Qt::AlignCenter places it there),
// for painters that draw the emoji into a fixed frame; kept in the same cache, keyed by the frame's size too. A null
// pixmap for empty text or an empty frame.
QPixmap framed(const QString& text, const QFont& font, const QColor& color, double dpr, const QSizeF& frame);

// Rich text that shows `text` as its pixmap, sitting on the line as the text would; empty for empty text. Only a
// label given to `serve` draws it.
QString richText(const QString& text, const QFont& font, const QColor& color, double dpr);

// How many pixmaps the GUI thread has drawn for the cache so far (a look-up that finds one draws none).
int drawnCount();
// Empties the cache, so that the next look-ups draw again (under memory pressure).
void forgetDrawn();

// How emoji are drawn: as `pixmap` draws them (an empty frame) or as `framed` does in that frame.
struct Look {
  QFont font;
  QColor color;
  double dpr = 1;
  QSizeF frame;
};

// Draws each of `texts` in `look` ahead of need on a thread of the application's pool, so that `pixmap` or `framed`
// with that look only looks them up (and finds the pixels it would have drawn itself). Until all are drawn, a
// look-up takes a drawing under way (waiting for it if need be) and draws one the pool has not begun itself; then
// what no look-up took goes into the cache. Texts in the cache or being drawn already are skipped. `done` runs on the
// GUI thread once all are in, unless `context` is gone by then. GUI thread only.
void prepareInBackground(std::vector<QString> texts, const Look& look, QObject* context, std::function<void()> done);

// Lets the label's rich text show the images of `richText`; the label shows its text as rich text from then on.
void serve(QLabel* label);

}  // namespace orvek::EmojiImages
