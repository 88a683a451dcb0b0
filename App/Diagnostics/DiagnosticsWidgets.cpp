/*
 * Builds the small widgets the diagnostics views are made of: bar labels, badges, clickable rows,
 * stat cells, field rows and the two-page list and detail sheet. Most functions create a widget
 * under the given parent, which owns it through Qt, and return it for the caller to place. The
 * labels go through makeLabel, so font, colour role and plain-text handling are set in one place.
 * In the two-page layout the list is page 0 and the detail page 1, a numbering that the builder,
 * showDetailPage and the Back handler share.
 */
#include "App/Diagnostics/DiagnosticsWidgets.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QDialog>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLayout>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QVBoxLayout>

#include "App/Look/Icons.h"
#include "App/Look/Metrics.h"
#include "App/Look/Sheet.h"
#include <QtWidgets/QWidget>

#include <cmath>

namespace orvek::Diagnostics {

// Measures the font once so that drawing many bars needs no text measurement for plain labels. The
// last three members read metrics_, so the class must declare metrics_ before them, whatever the
// order in this list. The baseline offset centres the text: with ascent 11 and descent 3 it is 4,
// so the text reaches 7 above and 7 below the bar's middle.
BarLabels::BarLabels(const QFont& font)
    : font_(font),
      metrics_(font),
      advance_(metrics_.horizontalAdvance(QLatin1Char('M'))),
      ellipsis_(metrics_.horizontalAdvance(QChar(0x2026))),
      baseline_((metrics_.ascent() - metrics_.descent()) / 2) {}

// Returns the label, a shortened form ending in an ellipsis, or an empty string when not even one
// character fits beside the ellipsis. Printable ASCII is sized as character count times the width
// of "M", which holds only for a fixed-width font; other text may use glyphs of other widths and
// is measured by Qt.
QString BarLabels::fitted(const QString& label, double available) const {
  bool plain = true;
  for (const QChar c : label) {
    if (c.unicode() < 0x20 || c.unicode() > 0x7e) {
      plain = false;
      break;
    }
  }
  if (!plain) {
    QString elided = metrics_.elidedText(label, Qt::ElideRight, available);
    // An ellipsis alone tells the reader nothing, so it becomes empty, as in the ASCII path.
    return elided == QStringLiteral("\u2026") ? QString() : elided;
  }
  if (static_cast<double>(label.size()) * advance_ <= available) return label;
  // With advance and ellipsis 7 and 50 available, 7 characters (49) fit whole; 8 need 56, so
  // floor(43 / 7) = 6 are kept plus the ellipsis. A negative width ends below 1 and gives no text.
  const auto kept = static_cast<qsizetype>(std::floor((available - ellipsis_) / advance_));
  if (kept < 1) return {};
  return label.left(kept) + QChar(0x2026);
}

void BarLabels::draw(QPainter& painter, const QRectF& bar, const QString& label) const {
  // Leaves 4 units free on each side; a bar 8 wide or less gets no label.
  const QString text = fitted(label, bar.width() - 8);
  if (text.isEmpty()) return;
  // Draws with the painter's current font and pen, so the caller must have set the font that was
  // measured here.
  painter.drawText(QPointF(bar.left() + 4, bar.center().y() + baseline_), text);
}

QString qs(const std::string& text) { return QString::fromStdString(text); }
AppFont mono(const AppFont& font) { return font.monospaced(); }
AppFont semibold(const AppFont& font) { return font.withWeight(AppFont::Weight::semibold); }

QLabel* makeLabel(const QString& text, const AppFont& font, std::optional<ColorRole> role, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  // Without this, QLabel may detect markup in a path or stack frame and render it instead of
  // showing its characters.
  label->setTextFormat(Qt::PlainText);
  setAppFont(label, font);
  if (role) setTextRole(label, *role);
  return label;
}

QLabel* makeValueLabel(const QString& text, const AppFont& font, QWidget* parent) {
  QLabel* label = makeLabel(text, font, std::nullopt, parent);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  label->setWordWrap(true);
  return label;
}

QColor badgeFill(BadgeColor color) {
  switch (color) {
    case BadgeColor::green: return FixedColor::diagnosticsGreen;
    case BadgeColor::blue: return FixedColor::diagnosticsBlue;
    case BadgeColor::yellow: return FixedColor::diagnosticsYellow;
    case BadgeColor::orange: return FixedColor::diagnosticsOrange;
    case BadgeColor::red: return FixedColor::diagnosticsRed;
    case BadgeColor::secondary: return FixedColor::diagnosticsGray;
  }
  // Reached only by a value outside the enumerators; leaving out a default case lets compilers
  // warn when a new colour is not handled.
  return FixedColor::diagnosticsGray;
}

void setBadge(QLabel* label, const Badge& badge) {
  label->setText(qs(badge.text));
  // The first argument fills %1, the background, although %2 comes first in the text. Both colours
  // are written into the style as fixed values, so a later change of look needs another setBadge
  // call.
  label->setStyleSheet(QStringLiteral("QLabel { color: %2; background: %1; border-radius: 3px; padding: 1px 5px; }")
                           .arg(cssColor(badgeFill(badge.color)), cssColor(color(ColorRole::onTint, label))));
  // Keeps the colour as a number, so it can be read back without parsing the style sheet.
  label->setProperty("badgeColor", static_cast<int>(badge.color));
}

QLabel* makeBadge(const Badge& badge, QWidget* parent) {
  QLabel* label = makeLabel({}, semibold(mono(AppFont::caption2())), std::nullopt, parent);
  label->setAlignment(Qt::AlignCenter);
  // Keeps the badge at its text's size; a layout would otherwise stretch the filled background.
  label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setBadge(label, badge);
  return label;
}

RowButton::RowButton(QWidget* parent) : QAbstractButton(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  // Makes Qt repaint when the pointer enters or leaves, which paintEvent relies on for its
  // highlight.
  setAttribute(Qt::WA_Hover);
}

QSize RowButton::sizeHint() const { return layout() ? layout()->sizeHint() : QAbstractButton::sizeHint(); }

// Paints only the rounded highlight behind the row, and nothing when the row is idle; the content
// comes from child widgets.
void RowButton::paintEvent(QPaintEvent*) {
  if (!underMouse() && !hasFocus() && !isDown()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(color(ColorRole::selection, this));
  painter.drawRoundedRect(QRectF(rect()), 6, 6);
}

void RowButton::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    click();
    // The event stays accepted, so an enclosing dialog does not also press its default button.
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

QWidget* makeStat(const QString& label, const QString& value, const AppFont& valueFont, QWidget* parent,
                  const QString& objectName) {
  auto* cell = new QWidget(parent);
  auto* column = new QVBoxLayout(cell);
  column->setContentsMargins(Metrics::noMargins);
  column->setSpacing(Metrics::hairline);
  column->addWidget(makeLabel(label, AppFont::caption2(), ColorRole::secondaryText, cell));
  QLabel* number = makeLabel(value, valueFont, std::nullopt, cell);
  // The name goes on the value label, not the cell, so a lookup by name finds the text to update.
  if (!objectName.isEmpty()) number->setObjectName(objectName);
  column->addWidget(number);
  return cell;
}

QWidget* makeFieldRow(const QString& label, const QString& value, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(Metrics::none, Metrics::tight, Metrics::none, Metrics::tight);
  QLabel* name = makeLabel(label, AppFont::caption(), ColorRole::secondaryText, row);
  // One width for every row lines up the values below each other.
  name->setFixedWidth(110);
  name->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  layout->addWidget(name, 0, Qt::AlignTop);
  layout->addWidget(makeValueLabel(value, mono(AppFont::footnote()), row), 1);
  return row;
}

QWidget* makeFieldColumn(const QString& label, const QString& value, QWidget* parent) {
  auto* field = new QWidget(parent);
  auto* layout = new QVBoxLayout(field);
  layout->setContentsMargins(Metrics::noMargins);
  layout->setSpacing(Metrics::tight);
  layout->addWidget(makeLabel(label, AppFont::caption2(), ColorRole::secondaryText, field));
  layout->addWidget(makeValueLabel(value, mono(AppFont::footnote()), field));
  return field;
}

namespace {

// Returns the scroll area and passes its inner widget and layout back through the reference
// parameters. The host follows the viewport's width and there is no horizontal bar, so long values
// have to wrap. The layout is in place before setWidget, as QScrollArea needs it to show the
// content.
QScrollArea* scrollingColumn(QWidget* parent, QWidget*& host, QVBoxLayout*& column) {
  auto* scroll = new QScrollArea(parent);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  host = new QWidget(scroll);
  column = new QVBoxLayout(host);
  column->setContentsMargins(Metrics::small, Metrics::small, Metrics::small, Metrics::small);
  column->setSpacing(Metrics::snug);
  scroll->setWidget(host);
  return scroll;
}

}  // namespace

// Only builds the pages; the Back button is left unconnected for the caller. It sits outside the
// scroll area, so it stays visible while a long detail scrolls.
ListAndDetailPages makeListAndDetailPages(QWidget* parent, const QString& prefix) {
  ListAndDetailPages p{};
  p.pages = new QStackedWidget(parent);
  p.pages->addWidget(scrollingColumn(p.pages, p.listHost, p.list));
  auto* detailPage = new QWidget(p.pages);
  auto* detailColumn = new QVBoxLayout(detailPage);
  detailColumn->setContentsMargins(Metrics::noMargins);
  p.back = new QPushButton(QObject::tr("Back"), detailPage);
  p.back->setObjectName(prefix + QStringLiteral("-back"));
  p.back->setFlat(true);
  setButtonRole(p.back, ColorRole::primaryText, "chevron.left");
  setAppFont(p.back, AppFont::body());
  detailColumn->addWidget(p.back, 0, Qt::AlignLeft);
  detailColumn->addWidget(scrollingColumn(detailPage, p.detailHost, p.detail), 1);
  p.pages->addWidget(detailPage);
  return p;
}

ListAndDetailPages makeListAndDetailSheet(QDialog* dialog, const QString& prefix, const QString& title,
                                          std::function<void()> clear) {
  SheetScaffold sheet(dialog, {.objectName = prefix,
                               .title = title,
                               .header = SheetHeader::toolbar,
                               .bodyMargins = {12, 8, 12, 12},
                               .width = 560,
                               .height = 640});
  sheet.addCancelButton(QObject::tr("Done"), prefix + QStringLiteral("-done"));
  QPushButton* clearButton = sheet.addPrimaryButton(QObject::tr("Clear"), prefix + QStringLiteral("-clear"));
  setTextRole(clearButton, ColorRole::destructive);
  QObject::connect(clearButton, &QPushButton::clicked, dialog, std::move(clear));
  ListAndDetailPages pages = makeListAndDetailPages(sheet.bodyWidget(), prefix);
  // Undoes both effects of showDetailPage, title and page. The stack pointer and title are copied
  // because the local pages and the parameter are gone when the click comes; the dialog as context
  // ends the connection with it.
  QObject::connect(pages.back, &QPushButton::clicked, dialog, [dialog, stack = pages.pages, title] {
    dialog->setWindowTitle(title);
    stack->setCurrentIndex(0);
  });
  sheet.body()->addWidget(pages.pages, 1);
  sheet.finish();
  return pages;
}

void showDetailPage(const ListAndDetailPages& pages, QDialog* dialog, const QString& title) {
  dialog->setWindowTitle(title);
  pages.pages->setCurrentIndex(1);
}

QFrame* makeDivider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  setTextRole(line, ColorRole::separator);
  return line;
}

QHBoxLayout* makeGraphHeader(QWidget* header) {
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(Metrics::regular, Metrics::snug, Metrics::regular, Metrics::snug);
  row->setSpacing(Metrics::regular);
  return row;
}

QPushButton* makeGraphButton(const char* symbol, const QString& title, const QString& objectName, QWidget* parent) {
  auto* button = new QPushButton(Icons::icon(symbol), title, parent);
  button->setObjectName(objectName);
  setAppFont(button, semibold(AppFont::caption()));
  return button;
}

QLabel* makeSectionHeader(const QString& text, QWidget* parent) {
  QLabel* label = makeLabel(text, semibold(AppFont::caption()), ColorRole::secondaryText, parent);
  label->setContentsMargins(Metrics::none, Metrics::compact, Metrics::none, Metrics::none);
  return label;
}

QWidget* makeStatsRow(const std::vector<std::pair<QString, QString>>& cells, QWidget* parent, const QString& prefix) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(Metrics::compact, Metrics::snug, Metrics::compact, Metrics::snug);
  const AppFont valueFont = semibold(mono(AppFont::subheadline()));
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) {
      // makeDivider draws a horizontal line, so the shape is turned for use between cells; n cells
      // get n - 1 dividers.
      QFrame* line = makeDivider(row);
      line->setFrameShape(QFrame::VLine);
      layout->addWidget(line);
    }
    // Prefix "net" and label "Max Time" give "net-stat-max-time", so changing a label's text also
    // changes the name its value is found by.
    const QString name = prefix + QStringLiteral("-stat-") + cells[i].first.toLower().replace(' ', '-');
    layout->addWidget(makeStat(cells[i].first, cells[i].second, valueFont, row, name), 1);
  }
  return row;
}

// Empties the layout but keeps it for refilling. Taking an item out does not delete its widget,
// which still belongs to its parent, so each is deleted here. This happens at once, so it must not
// run inside an event or signal handler of a widget in the layout.
void clearLayout(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* widget = item->widget()) delete widget;
    // A nested layout is its own item: its contents go first, then the delete below removes the
    // layout itself.
    if (QLayout* inner = item->layout()) clearLayout(inner);
    delete item;
  }
}

}  // namespace orvek::Diagnostics
