/*
 * Computes the layout of the row for a VM being created, fills in the row and menu values of an
 * archived conversation, and paints the button that folds the archived section. The layout, row
 * and menu functions work from their arguments alone and return plain values for the list to draw
 * or act on. The button takes its count and open state at construction and offers no way to change
 * them, so a new count or state needs a new button.
 */
#include "App/HomeFeed/HomeFeedStatusRows.h"

#include <QtGui/QPainter>

#include <algorithm>
#include <cmath>

#include "App/Look/AppFont.h"
#include "App/Look/Icons.h"
#include "App/Look/PlainToolTip.h"

namespace orvek {

namespace {

QString statusRowsQ(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

FeedRowLayout creatingVMRowLayout(const std::string& vmName, const QRectF& rect, const FeedRowStyle& style) {
  using Kind = FeedRowElement::Kind;
  FeedRowLayout layout;
  layout.bounds = rect;
  // The height comes from the given rectangle and not from the fonts, so a larger text scale does
  // not make the row grow.
  layout.height = rect.height();
  // The left side is inset 8 points more than the right: with a padding of 10, the content starts
  // at 18 and ends 10 before the right edge.
  const QRectF inner = rect.adjusted(style.horizontalPadding + 8, 4, -style.horizontalPadding, -4);
  const QFont nameFont = AppFont::body().monospaced().font(style.textScale);
  const QFont noteFont = AppFont::caption().font(style.textScale);
  const QFontMetricsF nameMetrics(nameFont);
  const QFontMetricsF noteMetrics(noteFont);

  // A small progress indicator centred in a 28-point column.
  FeedRowElement progress;
  progress.kind = Kind::progress;
  const double side = 14;
  // The 14-point indicator leaves 7 points on either side of its column, so with a content edge at
  // 18 it spans 25 to 39.
  progress.rect = QRectF(inner.left() + (28 - side) / 2, inner.center().y() - side / 2, side, side);
  progress.color = FeedRowPainter::secondary(style.palette);
  layout.elements.push_back(progress);

  // Name over "Creating VM…", 2 points apart, centred vertically; 12 points after the indicator's column.
  const double textLeft = inner.left() + 28 + 12;
  // A row narrower than the indicator column gives a width of 0 here instead of a negative one.
  const double textWidth = std::max(0.0, inner.right() - textLeft);
  const double block = nameMetrics.height() + 2 + noteMetrics.height();
  // For example, a name 18 high and a note 14 high make a block of 34, which starts 5 below the
  // top of a 44-point row. A taller block spills over evenly above and below.
  const double top = inner.center().y() - block / 2;
  FeedRowElement name;
  name.kind = Kind::text;
  name.rect = QRectF(textLeft, top, textWidth, nameMetrics.height());
  name.text = vmName;
  name.font = nameFont;
  name.color = style.palette.color(QPalette::Text);
  // The name element carries the row's identifier, open action and accessible text. That text
  // already includes the status, so the note below gets none of its own.
  name.identifier = "home-creating-row-" + vmName;
  name.accessibilityText = vmName + ", Creating VM\u2026";
  name.hit = FeedRowHit::open;
  layout.elements.push_back(name);
  FeedRowElement note;
  note.kind = Kind::text;
  note.rect = QRectF(textLeft, name.rect.bottom() + 2, textWidth, noteMetrics.height());
  note.text = "Creating VM\u2026";
  note.font = noteFont;
  note.color = FeedRowPainter::secondary(style.palette);
  layout.elements.push_back(note);
  return layout;
}

std::string archivedToggleText(std::int64_t count) { return "Archived (" + std::to_string(count) + ")"; }

FeedRow archivedSectionFeedRow(const RecentConversation& conv, const std::optional<std::string>& accountLabel) {
  FeedRow row;
  row.item = RecentFeedItem::conversation(conv);
  row.accountLabel = accountLabel;
  ConversationRowActions actions;
  actions.conversationID = conv.conversationID;
  actions.archiveEnabled = false;
  actions.hasUnarchive = true;
  actions.width = 22;
  actions.height = 20;
  row.actions = actions;
  return row;
}

std::vector<FeedMenuItem> archivedSectionMenu(const RecentConversation& conv) {
  FeedMenuItem item;
  item.title = "Unarchive";
  item.symbol = "tray.and.arrow.up";
  item.identifier = "home-conv-menu-unarchive-" + conv.conversationID;
  // The item names the action but sets no conversation apart from the id inside its identifier,
  // which also keeps the identifiers of different rows apart.
  item.action = FeedMenuAction::unarchive;
  return {item};
}

// ---- Archived toggle -------------------------------------------------------------------------------------------

HomeFeedArchivedToggle::HomeFeedArchivedToggle(std::int64_t count, bool expanded, QWidget* parent)
    : QAbstractButton(parent), count_(count), expanded_(expanded) {
  setText(statusRowsQ(archivedToggleText(count)));
  setAccessibleName(statusRowsQ(archivedToggleLabel(count, expanded)));
  // The tooltip reads the accessible name back, so that name must be set first.
  setToolTip(plainToolTip(accessibleName()));
  setFont(AppFont::footnote().withWeight(AppFont::Weight::medium).font(1.0));
  setCursor(Qt::PointingHandCursor);
  // Tab reaches the button, while a click leaves the keyboard focus where it was.
  setFocusPolicy(Qt::TabFocus);
  // Makes Qt repaint when the pointer enters or leaves, which the highlight in paintEvent depends
  // on.
  setAttribute(Qt::WA_Hover);
}

QSize HomeFeedArchivedToggle::sizeHint() const {
  const QFontMetrics fm(font());
  // 6 points above and below the label.
  return {240, fm.height() + 12};
}

void HomeFeedArchivedToggle::paintEvent(QPaintEvent* /*event*/) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor tone = FeedRowPainter::secondary(palette());
  // A press shows at twice the strength of a hover, and also when it comes from the keyboard with
  // the pointer elsewhere. The tint derives from the text colour, so it follows the palette.
  if (underMouse() || isDown()) {
    QColor hover = palette().color(QPalette::Text);
    hover.setAlphaF(isDown() ? 0.1f : 0.05f);
    p.setPen(Qt::NoPen);
    p.setBrush(hover);
    p.drawRoundedRect(QRectF(rect()).adjusted(4, 1, -4, -1), 6, 6);
  }
  const QFontMetricsF fm(font());
  const double chevronSide = QFontMetricsF(AppFont::caption2().font(1.0)).height() * 0.8;
  const double boxSide = fm.height() * 0.9;
  double x = 14;
  const double cy = height() / 2.0;
  const QRectF chevron(x, cy - chevronSide / 2, chevronSide, chevronSide);
  const int dpr = static_cast<int>(std::ceil(devicePixelRatioF()));
  {
    // The icon is requested at whole device pixels and scaled into its rectangle: a side of 11.2
    // at a ratio of 1.5 asks for 12 * 2 = 24.
    QPixmap pm = Icons::pixmap("chevron.right", static_cast<int>(std::ceil(chevronSide)) * dpr, tone);
    p.save();
    // Moving the origin to the chevron's centre turns it in place, and the restore below keeps the
    // turn away from the box and the text.
    p.translate(chevron.center());
    p.rotate(chevronRotation());
    p.translate(-chevron.center());
    p.drawPixmap(chevron, pm, QRectF(pm.rect()));
    p.restore();
  }
  x += chevronSide + 6;
  const QRectF box(x, cy - boxSide / 2, boxSide, boxSide);
  QPixmap boxIcon = Icons::pixmap("archivebox", static_cast<int>(std::ceil(boxSide)) * dpr, tone);
  p.drawPixmap(box, boxIcon, QRectF(boxIcon.rect()));
  x += boxSide + 6;
  p.setFont(font());
  p.setPen(tone);
  // With a chevron of 11 and a box of 14, the text starts at 51 and has 177 points in a width of
  // 240. What does not fit is elided.
  const QRectF textRect(x, 0, std::max(0.0, width() - x - 12), height());
  p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
             fm.elidedText(text(), Qt::ElideRight, textRect.width()));
}

}  // namespace orvek

#include "moc_HomeFeedStatusRows.cpp"
