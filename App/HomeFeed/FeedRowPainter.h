#pragma once

// Lays out and paints one feed row into a QPainter, for the sidebar's virtualised list: the list asks for a row's
// height at a width, paints only the rows in view, and hit-tests clicks so that the inline controls (a VM's chats
// toggle and badge, a conversation's row actions) get their own clicks and never open the row.
//
//   FeedRowStyle style{scale, palette, now};
//   const double h = FeedRowPainter::height(row, width, style);
//   FeedRowPainter::paint(painter, row, QRectF(0, y, width, h), style);
//   switch (FeedRowPainter::hitTest(row, rect, clickPos, style)) { case FeedRowHit::badge: ... }
//
// The layout is one value (`FeedRowLayout`) that paint and hit-test share, so what is drawn is what is clicked.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QtCore/QRectF>
#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtGui/QPalette>
#include <QtGui/QStaticText>

#include "App/HomeFeed/FeedRow.h"
#include "App/Look/EmojiImages.h"
#include "Platform/Instant.h"

class QPainter;

namespace orvek {

struct FeedRowStyle {
  double textScale = 1;
  QPalette palette;
  platform::Instant now;
  double horizontalPadding = 6;  // the list's padding around the row content
  double verticalPadding = 6;
  bool tinted = false;   // the row's target is open in the detail pane
  bool pressed = false;  // the row button is held down
  bool hovered = false;  // the pointer is over the row
  std::optional<FeedRowHit> pressedControl;  // an inline control held down
  // Whether the live call runs in a conversation (VM name, conversation id) or on a VM; none: no call badges.
  std::function<bool(const std::string& vmName, const std::string& conversationID)> chatOnCall;
  std::function<bool(const std::string& vmName)> vmOnCall;
};

// One drawn element of a row.
struct FeedRowElement {
  enum class Kind {
    emoji,       // text: the emoji
    connection,  // the connection dot over an emoji
    text,        // text in `font`, elided to the rect
    capsule,     // a capsule of `fill` behind `text` and an optional leading symbol
    symbol,      // a symbol icon
    progress,    // a mini progress indicator
    unreadDot,
    button,      // an inline control: symbol on a rounded fill
  };
  Kind kind = Kind::text;
  QRectF rect;
  std::string text;
  std::string symbol;
  QFont font;
  QColor color;
  QColor fill;
  double opacity = 1;
  double rotation = 0;  // degrees, around the centre
  int maxLines = 1;
  std::string identifier;  // accessibility identifier, when the element has one
  std::string accessibilityText;
  std::string toolTip;  // shown while the pointer rests on the element, when not empty
  FeedRowHit hit = FeedRowHit::none;
};

struct FeedRowLayout {
  QRectF bounds;
  double height = 0;
  double opacity = 1;
  std::vector<FeedRowElement> elements;

  const FeedRowElement* find(const std::string& identifier) const;
  // The tooltip of the topmost element at `point` that has one; empty when none does.
  std::string toolTipAt(QPointF point) const;
  std::vector<const FeedRowElement*> all(const std::string& identifier) const;
};

// The texts of one layout elided and shaped once, for a list that paints the same layout again and again (filled on
// the first paint that uses it; belongs to that one layout).
struct FeedRowShapedTexts {
  bool ready = false;
  std::vector<QStaticText> byElement;  // per element; empty for elements drawn otherwise
};

class FeedRowPainter {
 public:
  // The row's height at `width`, paddings included.
  static double height(const FeedRow& row, double width, const FeedRowStyle& style);
  // The elements of the row placed in `rect` (its full height as given).
  static FeedRowLayout layout(const FeedRow& row, const QRectF& rect, const FeedRowStyle& style);
  // Background (the grouped background under the open-target tint), press highlight and elements.
  static void paint(QPainter& painter, const FeedRow& row, const QRectF& rect, const FeedRowStyle& style);
  static void paint(QPainter& painter, const FeedRowLayout& layout, const FeedRowStyle& style);
  // The same, drawing the single-line texts from `shaped` (prepared on first use).
  static void paint(QPainter& painter, const FeedRowLayout& layout, const FeedRowStyle& style,
                    FeedRowShapedTexts& shaped);
  // What a click at `point` lands on: an inline control, else the row (open), else nothing. A VM being deleted
  // opens nothing, and a row being renamed is no button.
  static FeedRowHit hitTest(const FeedRow& row, const QRectF& rect, QPointF point, const FeedRowStyle& style);

  // Draws `emoji` as VM rows show it in `palette` at `dpr` into the shared emoji images, so that the first row
  // showing it only looks it up (a colour emoji's first drawing decodes its glyph image).
  static void prepareVMRowEmoji(const std::string& emoji, const QPalette& palette, double dpr);
  // How VM rows draw their emoji in `palette` at `dpr` (for EmojiImages::prepareInBackground).
  static EmojiImages::Look vmRowEmojiLook(const QPalette& palette, double dpr);

  // Colours of the rows in a palette.
  static QColor rowBackground(const QPalette& palette);
  // The background of a row, tinted while its target is open in the detail pane.
  static QColor rowBackground(const QPalette& palette, bool tinted);
  static QColor secondary(const QPalette& palette);
  static QColor tertiary(const QPalette& palette);
  static QColor accent(const QPalette& palette);

 private:
  static void paintLayout(QPainter& painter, const FeedRowLayout& layout, const FeedRowStyle& style,
                          const FeedRowShapedTexts* shaped);
};

}  // namespace orvek
