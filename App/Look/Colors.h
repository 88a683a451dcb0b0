#pragma once

// The colours views draw with, by what they mean rather than by value, so one role reads the same in every screen
// and follows the light and dark palettes of AppStyle.
//
//   painter.setPen(orvek::color(ColorRole::secondaryText, palette()));
//   orvek::setTextRole(errorLabel, ColorRole::error);   // and again whenever the application palette changes
//
// Roles derived from the palette (text, accent, link) take the palette's own colours; the others have one value per
// scheme, chosen by the palette's window lightness. Colours that stay the same in both schemes (status dots, the
// connection diagnostics' traffic lights) are the named constants of `FixedColor`.

#include <QtGui/QColor>
#include <QtGui/QPalette>
#include <QtWidgets/QWidget>

#include <functional>
#include <string_view>

class QAbstractButton;
class QString;

namespace orvek {

enum class ColorRole {
  primaryText,          // body text: the palette's window text
  secondaryText,        // subtitles, section headers, secondary symbols
  tertiaryText,         // hints and placeholders that sit below secondary text
  accent,               // the selection and tint colour: the palette's highlight
  onAccent,             // text and symbols drawn on an accent fill
  link,                 // link text
  selection,            // a light accent fill behind a selected or expanded control
  separator,            // hairlines and outlines between groups
  opaqueSeparator,      // hairlines that must not let what is behind them through: the palette's mid grey
  groupedBackground,    // the fill of grouped rows and fields: white 0.949 light, 0.173 dark
  secondaryBackground,  // a recessed background: white 0.949 light, 0.11 dark
  tertiaryFill,         // a faint neutral fill of a badge or round button: white 0.46 / 0.91 at alpha 0.12
  error,                // error texts and their symbols: one red per scheme
  destructive,          // destructive buttons and actions: the same red as `error`
  warning,              // warnings: one orange per scheme
  success,              // confirmations: one green per scheme

  // The hue tints a model picks by name (tool names, call symbols, contents marks, badges): one value per scheme,
  // the dark one a little lighter so it keeps its contrast on the dark window.
  tintRed,
  tintOrange,
  tintYellow,
  tintGreen,
  tintMint,
  tintTeal,
  tintCyan,
  tintBlue,
  tintIndigo,
  tintPurple,
  tintPink,
  tintBrown,
  tintGray,

  // A diff's marks: added and deleted lines, counts and letters, and changed (renamed, modified) ones.
  diffAdded,
  diffDeleted,
  diffChanged,
  diffBackground,        // the diff view's page: white light, a blue-black dark
  diffHeaderBackground,  // the diff view's header bar over that page

  onTint,            // text and symbols on a tinted, accent or dark overlay fill: white in both schemes
  shadow,            // shadows, scrims and dims, at the opacity the caller gives: black in both schemes
  contrastWash,      // a neutral wash towards the text colour at a low opacity: black light, white dark
  neutralGray,       // a mid grey that reads on both schemes (disabled faces, minimap separators)
  bubbleBackground,  // a message bubble or attachment tile: grey 229 light, 44 dark
  inactiveFill,      // a control's face while it cannot act: white 0.78 light, 0.282 dark
  raisedBackground,  // a surface raised over the window: white light, 0.22 dark
  cardBackground,    // a card over a grouped background: white light, 0.11 dark
  hudBackground,     // a floating dark panel (recording controls): one near-black in both schemes
  overlayFocus,      // the focus ring of a control on a dark overlay: a light blue in both schemes
  inkOnTint,         // text on a light tinted bar (a timeline's frames): black in both schemes
  chartMissMark,     // a miss marked on a chart (cache misses): one dark red in both schemes
  voiceBackdropTop,     // the voice screen's backdrop, a dark green-blue gradient in both schemes: its top
  voiceBackdropBottom,  // and its bottom
  recording,         // the mark of a recording in progress: one red in both schemes
  canvas,            // a conversation's canvas: a touch off white light, the dark window's grey lifted a little dark
  schemeExtreme,     // the far end of the scheme, a tint is mixed towards: white light, black dark
};

// The colour of `role` for a widget drawn with `palette`.
QColor color(ColorRole role, const QPalette& palette);
// The colour of `role` for `widget`, from its palette.
QColor color(ColorRole role, const QWidget* widget);
// The colour of `role` with its alpha scaled by `opacity` (0 to 1).
QColor color(ColorRole role, const QPalette& palette, double opacity);
QColor color(ColorRole role, const QWidget* widget, double opacity);
// The colour of `role` in the dark or the light scheme, for drawing that knows the scheme but has no palette at hand
// (roles derived from a palette take the app's own light or dark palette).
QColor color(ColorRole role, bool dark, double opacity = 1.0);

// The colour as a style-sheet value: "rgba(r, g, b, a)".
QString cssColor(const QColor& color);

// Sets the label's (or any widget's) window text, text and button text colour to `role`, resolved from its parent's
// palette (the application palette when it has none), and resolves it again whenever the application palette changes.
void setTextRole(QWidget* widget, ColorRole role);

// The same for a button, whose icon is also the symbol drawn in the role's colour (kept as the palette changes).
//
//   orvek::setButtonRole(deleteButton, ColorRole::destructive, "trash");
void setButtonRole(QAbstractButton* button, ColorRole role, std::string_view symbol);

// Gives the widget the style sheet `sheet` makes from the application's palette, and makes it again whenever that
// palette changes (a sheet's own background becomes the widget's palette, so it cannot be read from the widget), so colours a sheet takes from roles follow a change of the colour scheme (a sheet keeps the colours it was
// made with). Calling it again replaces the maker.
//
//   orvek::setRoleStyleSheet(card, [](const QPalette& p) {
//     return QStringLiteral("#card { background: %1; }").arg(orvek::cssColor(orvek::color(ColorRole::groupedBackground, p)));
//   });
void setRoleStyleSheet(QWidget* widget, std::function<QString(const QPalette&)> sheet);

// A bar or hairline filled with `role` at `opacity`, resolved from its palette each time it paints, so it follows a
// change of the colour scheme. Its size is left to the layout.
//
//   auto* rule = new orvek::RoleFill(ColorRole::primaryText, 0.3, box);   rule->setFixedHeight(1);
class RoleFill : public QWidget {
 public:
  RoleFill(ColorRole role, double opacity, QWidget* parent = nullptr);

  // The colour it fills with now.
  QColor fillColor() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ColorRole role_;
  double opacity_;
};

// Colours the design fixes to one value in both schemes.
namespace FixedColor {
// The connection dot of a feed row and other status dots.
inline const QColor statusGreen{52, 199, 89};
inline const QColor statusYellow{255, 204, 0};
inline const QColor statusOrange{255, 149, 0};
inline const QColor statusGray{142, 142, 147};
inline const QColor statusRed{0xff, 0x3b, 0x30};
// The live call's accent: the standard green the call strip, pill, badges and level meter share.
inline const QColor liveCallAccent{52, 199, 89};
// The live-recording mark of a tab.
inline const QColor recording{255, 0, 0};
// The connection diagnostics overlay's traffic lights and its link-blue buttons.
inline const QColor diagnosticsRed{0xe5, 0x48, 0x4d};
inline const QColor diagnosticsGray{0x8e, 0x8e, 0x93};
inline const QColor diagnosticsGreen{0x30, 0xa4, 0x6c};
inline const QColor diagnosticsYellow{0xc9, 0xa4, 0x00};
inline const QColor diagnosticsOrange{0xf7, 0x6b, 0x15};
inline const QColor diagnosticsBlue{0x0a, 0x84, 0xff};
// The swipe actions of a sidebar row: a tinted blue and the destructive red.
inline const QColor rowActionBlue{0x0a, 0x84, 0xff};
inline const QColor rowActionRed{0xff, 0x45, 0x3a};
// The tab strip's background: white in the light scheme, a warm dark grey in the dark one.
inline const QColor tabStripLight{255, 255, 255};
inline const QColor tabStripDark = QColor::fromRgbF(0.2f, 0.192f, 0.188f, 1.0f);
// A dimming scrim over an image, under a white symbol.
inline const QColor scrim{0, 0, 0, 153};
inline const QColor onScrim{255, 255, 255};
}  // namespace FixedColor

}  // namespace orvek
