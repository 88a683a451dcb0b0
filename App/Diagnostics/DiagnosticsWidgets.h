#pragma once

// What the diagnostics views are built of: labels in an app font and colour role, the coloured status
// badge, a counter cell, a field line and the clearing of a rebuilt layout.

#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtGui/QFontMetricsF>
#include <QtWidgets/QAbstractButton>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "App/Diagnostics/DiagnosticsFormat.h"
#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"

class QDialog;
class QFrame;
class QHBoxLayout;
class QLabel;
class QLayout;
class QPainter;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;
class QWidget;

namespace orvek::Diagnostics {

QString qs(const std::string& text);
AppFont mono(const AppFont& font);
AppFont semibold(const AppFont& font);

QLabel* makeLabel(const QString& text, const AppFont& font, std::optional<ColorRole> role = std::nullopt,
                  QWidget* parent = nullptr);
// A label whose text the user can select and copy.
QLabel* makeValueLabel(const QString& text, const AppFont& font, QWidget* parent = nullptr);
// White text on a rounded fill of the badge's colour.
QColor badgeFill(BadgeColor color);
QLabel* makeBadge(const Badge& badge, QWidget* parent = nullptr);
void setBadge(QLabel* label, const Badge& badge);
// A row that is a button over its whole rectangle (a click, Space or Return activates it), drawn as its children
// with a faint fill while hovered or focused.
class RowButton : public QAbstractButton {
 public:
  explicit RowButton(QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
};

// A counter: the label over the number.
QWidget* makeStat(const QString& label, const QString& value, const AppFont& valueFont, QWidget* parent = nullptr,
                  const QString& objectName = {});
// A field of a detail: the label in a 110-wide column beside the selectable value.
QWidget* makeFieldRow(const QString& label, const QString& value, QWidget* parent = nullptr);
// A field stacked: the label over the value.
QWidget* makeFieldColumn(const QString& label, const QString& value, QWidget* parent = nullptr);
// A sheet's two pages: the list and a detail pushed over it with a "Back" button; each a scrolling column.
struct ListAndDetailPages {
  QStackedWidget* pages;
  QWidget* listHost;
  QVBoxLayout* list;
  QWidget* detailHost;
  QVBoxLayout* detail;
  QPushButton* back;
};
ListAndDetailPages makeListAndDetailPages(QWidget* parent, const QString& prefix);
// Lays a dialog out as a list sheet: a toolbar with "Done" and a destructive "Clear" (which calls `clear`), over the
// list page and its detail page; "Back" returns to the list and its title. Names: <prefix>, <prefix>-done, -clear.
ListAndDetailPages makeListAndDetailSheet(QDialog* dialog, const QString& prefix, const QString& title,
                                          std::function<void()> clear);
// Shows the detail page under its title.
void showDetailPage(const ListAndDetailPages& pages, QDialog* dialog, const QString& title);
// A horizontal hairline in the separator colour.
QFrame* makeDivider(QWidget* parent);
// A graph's header row: 12 apart, margins 12 and 6; and its small semibold caption buttons.
QHBoxLayout* makeGraphHeader(QWidget* header);
QPushButton* makeGraphButton(const char* symbol, const QString& title, const QString& objectName, QWidget* parent);
// A section's header in a list: secondary caption text with room above.
QLabel* makeSectionHeader(const QString& text, QWidget* parent);
// A row of counter cells split by vertical lines.
QWidget* makeStatsRow(const std::vector<std::pair<QString, QString>>& cells, QWidget* parent, const QString& prefix);
// The text of the graphs' bars in one monospaced font: left-aligned and centred in the bar inset by 4 at both ends,
// cut short with "…" where it does not fit (nothing where not even one character does). The font's characters share
// one advance, so fitting a label costs no text layout (labels outside ASCII are measured).
class BarLabels {
 public:
  explicit BarLabels(const QFont& font);
  const QFont& font() const { return font_; }
  // The label as it fits `available` points; empty when nothing fits.
  QString fitted(const QString& label, double available) const;
  // Draws the fitted label in the painter's pen (its font must be font()).
  void draw(QPainter& painter, const QRectF& bar, const QString& label) const;

 private:
  QFont font_;
  QFontMetricsF metrics_;
  double advance_;
  double ellipsis_;
  double baseline_;  // from a bar's vertical centre
};

// Deletes every item and widget of a layout.
void clearLayout(QLayout* layout);

}  // namespace orvek::Diagnostics
