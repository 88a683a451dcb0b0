/*
 * Shows the drawer as a header over a two-column scrolling grid of painted cards, and turns
 * clicks, keys, wheel turns and drags into model calls or host handlers. The state lives in the
 * model: the render methods read its observed values and bring the header, the grid, the rename
 * sheet and the failure alert in line with them. renderGrid copies the ordered conversations into
 * shown_, and placeCards makes widgets for the rows near the viewport, keyed in cards_ by their
 * index in shown_, so the two must change together. Showing the widget starts the model; hiding or
 * destroying it stops the model.
 */
#include "App/VM/Screen/RecentConversationsDrawerView.h"

#include <QtGui/QContextMenuEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QTextLayout>
#include <QtGui/QWheelEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "App/Account/UnreadTitle.h"
#include "App/Look/AppFont.h"
#include "App/Networking/API/ModelCatalog.h"
#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "App/Look/Metrics.h"
#include "App/Look/Sheet.h"
#include "App/Look/LineField.h"
#include "AppCore/RelativeTime.h"
#include "AppCore/VMEmoji.h"
#include "Platform/Scheduler.h"
#include "Platform/Widgets/ObservationWidgets.h"
#include "App/Look/PlainToolTip.h"

namespace orvek {

namespace {

QString drawerQs(const std::string& s) { return QString::fromStdString(s); }

constexpr int kGridMargin = 12;

// A card that leaves the grid: out of the tree at once, deleted once its events are done.
void dropCard(QWidget* card) {
  // A card may be dropped while its own mouse or key handler is still on the stack, if the handler
  // it calls leads to a new grid. Deleting it directly would destroy the object under that
  // handler, so deletion waits for the event loop.
  if (!card) return;
  card->hide();
  card->setParent(nullptr);
  card->deleteLater();
}
constexpr int kGridSpacing = 10;

// Lays `text` out in up to `lines` lines of `width`, eliding the last; returns the lines drawn.
int drawWrapped(QPainter& p, const QString& text, const QFont& font, QPointF origin, double width, int lines) {
  QFontMetricsF metrics(font);
  QTextLayout layout(text, font);
  // Lines are measured and collected first and painted after endLayout(). The painter draws the
  // collected pieces rather than the layout itself, because the last piece may be an elided string
  // the layout does not hold.
  layout.beginLayout();
  int drawn = 0;
  double y = origin.y();
  std::vector<std::pair<QString, double>> shown;
  while (drawn < lines) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    QString piece = text.mid(line.textStart(), line.textLength()).trimmed();
    // Text is left over after the last permitted line, so everything from that line's start is
    // elided to the width. With lines = 2 and 100 characters, a second line covering 40 to 79 ends
    // at 80 < 100, and characters 40 to 99 are elided as one piece. A text that just fits gets no
    // ellipsis.
    if (drawn == lines - 1 && line.textStart() + line.textLength() < text.size()) {
      piece = metrics.elidedText(text.mid(line.textStart()).simplified(), Qt::ElideRight, width);
    }
    // drawText() takes a baseline while y is the top of the line, hence the added ascent.
    shown.emplace_back(piece, y + metrics.ascent());
    y += metrics.lineSpacing();
    ++drawn;
  }
  layout.endLayout();
  p.setFont(font);
  for (const auto& [piece, baseline] : shown) p.drawText(QPointF(origin.x(), baseline), piece);
  return drawn;
}

}  // namespace

// ---- Card ----------------------------------------------------------------------------------------------------------

RecentConversationCard::RecentConversationCard(RecentConversation conv, bool isActive, platform::Scheduler& clock,
                                               QWidget* parent)
    : QWidget(parent), conv_(std::move(conv)), active_(isActive), clock_(clock) {
  setObjectName(drawerQs("recent-card-" + conv_.conversationID));
  setAccessibleName(drawerQs(RecentDrawerModel::cardTitle(conv_)));
  setAccessibleDescription(drawerQs(RecentDrawerModel::cardSnippet(conv_)).simplified());
  setCursor(Qt::PointingHandCursor);
  // Focus by Tab as well as by click makes the keys of keyPressEvent and the dashed ring of
  // paintEvent reachable without a mouse.
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
}

void RecentConversationCard::setModelName(std::optional<std::string> name) {
  // A change of the stored model lists offers a name to the cards on show again, so an unchanged
  // one returns before causing a repaint.
  if (name == modelName_) return;
  modelName_ = std::move(name);
  update();
}

QSize RecentConversationCard::sizeHint() const { return {160, preferredHeight()}; }

// One height for all cards, whatever their text, which lets the grid work out a card's place from
// its index alone. The sum mirrors the steps of paintEvent, so a gap or line count changed there
// must change here too. With line heights of 15 (head), 18 (title) and 13 (small) it is 10 + 15 +
// 6 + 36 + 6 + 52 + 6 + 13 + 10 = 154, unless kMinimumHeight is larger.
int RecentConversationCard::preferredHeight() {
  const QFontMetrics title(AppFont::subheadline().monospaced().font(1.0));
  const QFontMetrics small(AppFont::caption2().font(1.0));
  const QFontMetrics head(AppFont::caption().withWeight(AppFont::Weight::semibold).font(1.0));
  const int height = 10 + head.height() + 6 + 2 * title.lineSpacing() + 6 + 4 * small.lineSpacing() + 6 +
                     small.height() + 10;
  return std::max(kMinimumHeight, height);
}

QSize RecentConversationCard::minimumSizeHint() const { return {80, sizeHint().height()}; }

void RecentConversationCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // A stroke is centred on its path, so the 2 px border of the active card reaches 1 px outside
  // it. The inset of 1 keeps that half inside the widget, where it is not clipped.
  const QRectF bounds = QRectF(rect()).adjusted(1, 1, -1, -1);
  QPainterPath shape;
  shape.addRoundedRect(bounds, 14, 14);
  p.fillPath(shape, color(ColorRole::cardBackground, palette()));
  QColor border = active_ ? color(ColorRole::accent, this) : color(ColorRole::secondaryText, this);
  if (!active_) border.setAlphaF(0.2f);
  p.setPen(QPen(border, active_ ? 2.0 : 0.5));
  p.drawPath(shape);
  if (hasFocus()) {
    p.setPen(QPen(color(ColorRole::accent, this), 1.0, Qt::DashLine));
    // Inset by 3 with radius 14 - 3 = 11, the focus ring runs parallel to the card's rounded
    // border.
    p.drawRoundedRect(bounds.adjusted(3, 3, -3, -3), 11, 11);
  }

  const double x = 10;
  const double width = bounds.width() - 20;
  double y = 10;
  // Top row: emoji (dimmed for a stopped VM), VM name, and a working mark at the end.
  const QFont headFont = AppFont::caption().withWeight(AppFont::Weight::semibold).font(1.0);
  const QFontMetricsF head(headFont);
  p.setFont(headFont);
  // The opacity holds for the emoji alone and is put back to 1 right after it; otherwise the rest
  // of a stopped VM's card would be dimmed too.
  p.setOpacity(conv_.vmIsRunning ? 1.0 : 0.5);
  const QString emoji = drawerQs(VMEmoji::display(conv_.vmEmoji, conv_.vmName));
  p.setPen(color(ColorRole::primaryText, this));
  p.drawText(QPointF(x, y + head.ascent()), emoji);
  p.setOpacity(1.0);
  const double nameX = x + head.horizontalAdvance(emoji) + 6;
  // The right edge of the space still free in the top row. The marks are placed from the right and
  // each moves it left, then the VM name gets what remains. From 210, the working mark leaves 194;
  // a badge with a count 8 wide and a glyph of 12 then leaves 194 - 8 - 14 - 6 = 166.
  double trailing = x + width;
  if (conv_.working) {
    // The small working mark: a three-quarter arc in the secondary colour.
    const double side = 10;
    trailing -= side;
    p.save();
    p.setPen(QPen(color(ColorRole::secondaryText, this), 1.5, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree, anticlockwise when positive: this starts at
    // twelve o'clock and sweeps 270 degrees clockwise, leaving the upper left quarter open.
    p.drawArc(QRectF(trailing, y + (head.height() - side) / 2, side, side), 90 * 16, -270 * 16);
    p.restore();
    trailing -= 6;
  }
  const auto badge = backgroundActivityBadgeContent(conv_.activity);
  if (badge.visible) {
    // The background-activity badge: its glyph and count in caption 2, before the working mark.
    const QFont badgeFont = AppFont::caption2().font(1.0);
    const QFontMetricsF badgeMetrics(badgeFont);
    const QString count = drawerQs(badge.countText);
    const double glyph = badgeMetrics.height();
    const double countWidth = badgeMetrics.horizontalAdvance(count);
    trailing -= countWidth;
    p.setFont(badgeFont);
    p.setPen(color(ColorRole::secondaryText, this));
    p.drawText(QPointF(trailing, y + head.ascent()), count);
    trailing -= glyph + 2;
    // The pixmap is requested at the screen's pixel ratio so that the glyph stays sharp on
    // high-density displays.
    p.drawPixmap(QRectF(trailing, y + (head.height() - glyph) / 2, glyph, glyph).toRect(),
                 Icons::icon(badge.symbol, color(ColorRole::secondaryText, this))
                     .pixmap(QSize(static_cast<int>(glyph), static_cast<int>(glyph)), devicePixelRatioF()));
    trailing -= 6;
  }
  p.setPen(color(ColorRole::secondaryText, this));
  // On a narrow card the marks can leave less than no room; the clamp to 0 keeps a negative width
  // out of the eliding.
  p.drawText(QPointF(nameX, y + head.ascent()),
             head.elidedText(drawerQs(conv_.vmName), Qt::ElideRight, std::max(0.0, trailing - nameX)));
  y += head.height() + 6;

  // Title: two lines kept.
  const QFont titleFont = AppFont::subheadline().monospaced().font(1.0);
  p.setPen(color(ColorRole::primaryText, this));
  drawWrapped(p, drawerQs(RecentDrawerModel::cardTitle(conv_)), titleFont, QPointF(x, y), width, 2);
  // Moves on by two lines even when the title took one, so the snippets of neighbouring cards
  // start at the same height.
  y += 2 * QFontMetricsF(titleFont).lineSpacing() + 6;

  // Snippet: four lines kept.
  const QFont small = AppFont::caption2().font(1.0);
  const QFontMetricsF smallMetrics(small);
  p.setPen(color(ColorRole::secondaryText, this));
  drawWrapped(p, drawerQs(RecentDrawerModel::cardSnippet(conv_)).simplified(), small, QPointF(x, y), width, 4);

  // Bottom row: age, and the model at the end.
  const double baseline = bounds.bottom() - 10 - smallMetrics.descent();
  p.setFont(small);
  p.setPen(color(ColorRole::tertiaryText, this));
  // The age is worked out at paint time against the model's clock, so the text moves on only when
  // the card is repainted.
  const QString age = drawerQs(RelativeTime::shortText(conv_.updatedAt, clock_.nowWall()));
  p.drawText(QPointF(x, baseline), age);
  if (modelName_) {
    // The age keeps its full width and the model name is cut to the rest: with a width of 180 and
    // an age 30 wide, 180 - 30 - 6 = 144 remain.
    const double room = width - smallMetrics.horizontalAdvance(age) - 6;
    const QString model = smallMetrics.elidedText(drawerQs(*modelName_), Qt::ElideRight, std::max(0.0, room));
    p.drawText(QPointF(x + width - smallMetrics.horizontalAdvance(model), baseline), model);
  }
}

void RecentConversationCard::mouseReleaseEvent(QMouseEvent* event) {
  // The click counts on release and only inside the card, so a press can be taken back by dragging
  // off it.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) Q_EMIT clicked();
}

void RecentConversationCard::contextMenuEvent(QContextMenuEvent* event) {
  Q_EMIT menuRequested(event->globalPos());
  event->accept();
}

// Return, Enter and Space do what a click does. The Menu key has no pointer position, so the menu
// opens at the card's centre. Other keys go to the base class, which leaves them unaccepted for
// the parent widgets.
void RecentConversationCard::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
    Q_EMIT clicked();
    return;
  }
  if (event->key() == Qt::Key_Menu) {
    Q_EMIT menuRequested(mapToGlobal(rect().center()));
    return;
  }
  QWidget::keyPressEvent(event);
}

// ---- Drawer --------------------------------------------------------------------------------------------------------

RecentConversationsDrawerView::RecentConversationsDrawerView(std::shared_ptr<RecentDrawerModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
  setObjectName(QStringLiteral("recent-drawer"));
  setAutoFillBackground(true);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(Metrics::noMargins);
  outer->setSpacing(Metrics::none);

  auto* header = new QWidget(this);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(Metrics::large, Metrics::regular, Metrics::large, Metrics::regular);
  row->setSpacing(Metrics::medium);
  auto* title = new QLabel(QStringLiteral("Recent"), header);
  title->setFont(AppFont::headline().font(1.0));
  row->addWidget(title);
  // Without a VM of its own the pane has nothing to filter by: filter_ and both segments stay
  // null, which styleFilter and renderHeader check for.
  if (model_->inputs().currentVMName) {
    filter_ = new QWidget(header);
    filter_->setObjectName(QStringLiteral("recent-drawer-filter"));
    filter_->setAttribute(Qt::WA_StyledBackground);
    auto* segments = new QHBoxLayout(filter_);
    segments->setContentsMargins(Metrics::tight, Metrics::tight, Metrics::tight, Metrics::tight);
    segments->setSpacing(Metrics::none);
    auto segment = [this](const QString& text, const char* name, bool thisVM) {
      auto* button = new QToolButton(filter_);
      button->setObjectName(QString::fromLatin1(name));
      button->setText(text);
      button->setToolTip(plainToolTip(text));
      button->setCheckable(true);
      button->setAutoRaise(true);
      button->setFont(AppFont::footnote().font(1.0));
      button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
      connect(button, &QToolButton::clicked, this, [this, thisVM] { model_->setThisVMOnly(thisVM); });
      return button;
    };
    allSegment_ = segment(QStringLiteral("All"), "recent-segment-all", false);
    vmSegment_ = segment(drawerQs(*model_->inputs().currentVMName), "recent-segment-this-vm", true);
    segments->addWidget(allSegment_, 1);
    segments->addWidget(vmSegment_, 1);
    // A long VM name is cut in the middle to the segment's width.
    vmSegment_->setMinimumWidth(40);
    vmSegment_->installEventFilter(this);
    row->addWidget(filter_, 1);
    styleFilter();
  } else {
    row->addStretch(1);
  }
  auto* close = new QToolButton(header);
  close->setObjectName(QStringLiteral("recent-drawer-close"));
  close->setAccessibleName(QStringLiteral("Close"));
  close->setToolTip(QStringLiteral("Close"));
  close->setAutoRaise(true);
  close->setIcon(Icons::icon("xmark.circle.fill", color(ColorRole::secondaryText, this)));
  close->setIconSize(QSize(20, 20));
  connect(close, &QToolButton::clicked, this, [this] {
    if (model_->handlers().onDismiss) model_->handlers().onDismiss();
  });
  row->addWidget(close);
  outer->addWidget(header);
  outer->addWidget(new RoleFill(ColorRole::separator, 0.5, this));
  // Index 1 is the separator just added after the header; a widget inserted before it would get
  // this height instead.
  outer->itemAt(1)->widget()->setFixedHeight(1);

  // The order in which the pages are added matters: renderGrid selects the scrolling grid as page
  // 0 and the empty message as page 1.
  stack_ = new QStackedWidget(this);
  scroll_ = new QScrollArea(stack_);
  scroll_->setObjectName(QStringLiteral("recent-drawer-scroll"));
  scroll_->setFrameShape(QFrame::NoFrame);
  // The grid's width follows the viewport, while its height is the fixed one renderGrid computes
  // from the number of rows.
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  grid_ = new QWidget(scroll_);
  grid_->setObjectName(QStringLiteral("recent-drawer-grid"));
  // The grid's resize events place the cards again, since the column width depends on its width.
  // An event that comes before the first renderGrid finds shown_ empty, and placeCards returns at
  // once.
  grid_->installEventFilter(this);
  scroll_->setWidget(grid_);
  scroll_->viewport()->installEventFilter(this);
  connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { placeCards(); });
  stack_->addWidget(scroll_);

  auto* empty = new QWidget(stack_);
  empty->setObjectName(QStringLiteral("recent-drawer-empty"));
  auto* emptyLayout = new QVBoxLayout(empty);
  emptyLayout->setContentsMargins(16, 60, 16, 16);
  emptyLayout->setSpacing(Metrics::compact);
  auto* icon = new QLabel(empty);
  icon->setPixmap(Icons::icon("square.on.square", color(ColorRole::secondaryText, this)).pixmap(32, 32));
  icon->setAlignment(Qt::AlignHCenter);
  auto* emptyTitle = new QLabel(QStringLiteral("No Recent Conversations"), empty);
  emptyTitle->setFont(AppFont::headline().font(1.0));
  emptyTitle->setAlignment(Qt::AlignHCenter);
  auto* emptyText = new QLabel(QStringLiteral("Open a conversation to see it here."), empty);
  emptyText->setAlignment(Qt::AlignHCenter);
  emptyText->setWordWrap(true);
  setTextRole(emptyText, ColorRole::secondaryText);
  emptyLayout->addWidget(icon);
  emptyLayout->addWidget(emptyTitle);
  emptyLayout->addWidget(emptyText);
  emptyLayout->addStretch(1);
  stack_->addWidget(empty);
  outer->addWidget(stack_, 1);

  // These come after the widgets are built, because the render methods use them. Separate
  // observations keep a change of the rename state from rebuilding the grid and losing its card
  // widgets.
  platform::observeRendering(this, [this] { renderHeader(); });
  platform::observeRendering(grid_, [this] { renderGrid(); });
  platform::observeRendering(stack_, [this] { renderRename(); });
  platform::observeRendering(scroll_, [this] { renderRenameError(); });

  // A card names its model from the agent's stored model list, which may come after the card was made: the cards
  // shown take their names again whenever a stored list changes.
  QPointer<RecentConversationsDrawerView> self(this);
  // The callback itself only tests the key and queues the rest to the application object, so no
  // widget is touched from inside the settings' notification. self is tested when the queued call
  // runs, which skips a drawer destroyed in the meantime.
  catalogObserver_ = model_->defaults().addChangeObserver([self](const std::string& key) {
    if (!key.starts_with(kModelCatalogKeyPrefix)) return;
    QMetaObject::invokeMethod(qApp, [self] {
      if (self) self->nameCardModels();
    }, Qt::QueuedConnection);
  });
}

RecentConversationsDrawerView::~RecentConversationsDrawerView() {
  if (catalogObserver_) model_->defaults().removeChangeObserver(*catalogObserver_);
  // The model is shared and may outlive this view, so its work is stopped here as well as in
  // hideEvent.
  if (model_) model_->stop();
}

void RecentConversationsDrawerView::nameCardModels() {
  for (auto& [index, card] : cards_) {
    // The index is that of shown_, valid because renderGrid replaces shown_ and clears cards_
    // together. Conversations without a card need nothing here: placeCards asks for the name when
    // it makes one.
    if (card && index < shown_.size()) card->setModelName(model_->cardModelName(shown_[index]));
  }
}

QMessageBox* RecentConversationsDrawerView::renameAlert() const { return renameAlert_; }

void RecentConversationsDrawerView::styleFilter() {
  // Colours go in as #AARRGGBB, since the fills may be translucent and the plain form would lose
  // the alpha. The arguments match the place numbers, not their order in the text: the third is
  // the text colour although %3 stands before %2.
  if (!filter_) return;
  // The pair on a tertiary-fill pill; the chosen segment on the grouped background.
  const auto css = [](const QColor& c) { return c.name(QColor::HexArgb); };
  filter_->setStyleSheet(
      QStringLiteral("QWidget#recent-drawer-filter { background: %1; border-radius: 8px; }"
                     "QToolButton { border: none; border-radius: 6px; padding: 4px 8px; background: transparent; "
                     "color: %3; }"
                     "QToolButton:checked { background: %2; }")
          .arg(css(color(ColorRole::tertiaryFill, palette())),
               css(color(ColorRole::cardBackground, palette())),
               css(color(ColorRole::primaryText, this))));
}

void RecentConversationsDrawerView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The style sheet holds colours as fixed text and does not follow a palette change by itself, so
  // it is built anew.
  if (event->type() == QEvent::PaletteChange) styleFilter();
}

void RecentConversationsDrawerView::renderHeader() {
  const bool thisVM = model_->thisVMOnly.get();
  // Both segments are created together, so testing one covers both.
  if (!allSegment_) return;
  allSegment_->setChecked(!thisVM);
  vmSegment_->setChecked(thisVM);
}

// The reads at the top tie this method to the items, the filter and the order version, so a change
// of one of them runs it again. It drops all cards and starts afresh, as an index may now stand
// for another conversation or for newer data.
void RecentConversationsDrawerView::renderGrid() {
  (void)model_->items.get();
  (void)model_->thisVMOnly.get();
  (void)model_->orderVersion.get();
  shown_ = model_->shownItems();
  // The old cards go before the height changes below. That change can resize the grid or move the
  // scroll bar, both of which call placeCards, and it would keep old cards under indices that now
  // mean something else.
  for (auto& [index, card] : cards_) dropCard(card);
  cards_.clear();
  stack_->setCurrentIndex(shown_.empty() ? 1 : 0);
  // Rounds up for a last row with one card: 5 conversations give (5 + 1) / 2 = 3 rows.
  const int rows = static_cast<int>((shown_.size() + 1) / 2);
  const int cardHeight = RecentConversationCard::preferredHeight();
  // Three rows take 24 + 3 * cardHeight + 20. Zero rows are handled apart, because the formula
  // would give 24 - 10 = 14.
  grid_->setFixedHeight(rows == 0 ? 0 : kGridMargin * 2 + rows * cardHeight + (rows - 1) * kGridSpacing);
  placeCards();
}

// Keeps widgets for a window of rows around the view, so a long list costs no more than what is
// near the screen. It runs on every scroll step, grid or viewport resize and new list, and reuses
// the cards still inside the window.
void RecentConversationsDrawerView::placeCards() {
  if (shown_.empty()) return;
  const int cardHeight = RecentConversationCard::preferredHeight();
  const int rowStep = cardHeight + kGridSpacing;
  // A grid 400 wide gives (400 - 24 - 10) / 2 = 183: the columns start at 12 and 205, and the
  // second ends at 388, 12 before the edge.
  const int columnWidth = std::max(10, (grid_->width() - 2 * kGridMargin - kGridSpacing) / 2);
  // The rows in view and one viewport's height above and below it.
  const int viewTop = scroll_->verticalScrollBar()->value();
  const int reach = scroll_->viewport()->height();
  const int top = std::max(0, viewTop - reach - kGridMargin);
  const int bottom = viewTop + 2 * reach;
  // With cards 140 high the row step is 150. Scrolled to 900 in a viewport of 600, top is 288 and
  // bottom 2100, so rows 1 to 13 are wanted: indices 2 up to, but not including, 28, or the list's
  // end if that comes first.
  const std::size_t firstRow = static_cast<std::size_t>(top / rowStep);
  const std::size_t lastRow = static_cast<std::size_t>(std::max(0, bottom - kGridMargin) / rowStep);
  const std::size_t first = firstRow * 2;
  const std::size_t last = std::min(shown_.size(), (lastRow + 1) * 2);
  for (auto it = cards_.begin(); it != cards_.end();) {
    if (it->first >= first && it->first < last && it->second) {
      ++it;
      continue;
    }
    dropCard(it->second);
    it = cards_.erase(it);
  }
  for (std::size_t i = first; i < last; ++i) {
    auto& card = cards_[i];
    if (!card) {
      // The handlers below capture this copy, so they do not depend on shown_, which renderGrid
      // may replace while a card's event is still being handled.
      const RecentConversation conv = shown_[i];
      card = new RecentConversationCard(conv, model_->isActive(conv), model_->clock(), grid_);
      card->setModelName(model_->cardModelName(conv));
      connect(card, &RecentConversationCard::clicked, this, [this, conv] {
        if (model_->handlers().onSelect) model_->handlers().onSelect(conv);
      });
      connect(card, &RecentConversationCard::menuRequested, this, [this, conv](QPoint at) {
        // The menu belongs to the drawer and not to the card, because scrolling or a reload can
        // drop the card while the menu is open. popup() returns at once, so the menu deletes
        // itself on closing.
        QMenu* menu = makeCardMenu(conv, this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(at);
      });
    }
    const int row = static_cast<int>(i / 2);
    const int column = static_cast<int>(i % 2);
    card->setGeometry(kGridMargin + column * (columnWidth + kGridSpacing), kGridMargin + row * rowStep, columnWidth,
                      cardHeight);
    card->show();
  }
}

// Builds the menu from the model's entries, which already leave out those whose handler is absent.
// The entries are temporary, so each callable is moved into its action's connection. The menu is
// owned by the given parent until the caller arranges for it to go earlier.
QMenu* RecentConversationsDrawerView::makeCardMenu(const RecentConversation& conv, QWidget* parent) {
  auto* menu = new QMenu(parent);
  menu->setObjectName(QStringLiteral("recent-card-menu"));
  for (auto& entry : model_->contextMenu(conv)) {
    if (entry.isDivider()) {
      menu->addSeparator();
      continue;
    }
    const QColor tint = entry.destructive ? color(ColorRole::destructive, this) : color(ColorRole::primaryText, this);
    QAction* action = menu->addAction(Icons::icon(entry.symbol, tint), drawerQs(entry.title));
    action->setObjectName(drawerQs(entry.identifier));
    connect(action, &QAction::triggered, this, [action = std::move(entry.action)] {
      if (action) action();
    });
  }
  return menu;
}

// Follows the model's renaming value: none closes an open sheet, a conversation opens one if none
// is up. Cancel, Escape and a finished commit thus end the same way, with the sheet closed and
// renaming empty.
void RecentConversationsDrawerView::renderRename() {
  const auto conv = model_->renaming.get();
  if (!conv) {
    if (renameSheet_) renameSheet_->close();
    return;
  }
  if (renameSheet_) return;
  auto* dialog = new QDialog(this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  SheetScaffold sheet(dialog, {.objectName = QStringLiteral("conversation-rename-sheet"),
                               .title = QStringLiteral("Rename Conversation"),
                               .returnPressesPrimary = true});
  // peek() reads the text without tying this method to it; with get(), every typed letter would
  // run it again.
  auto* field = new LineField(drawerQs(model_->renameText.peek()), sheet.bodyWidget());
  field->setObjectName(QStringLiteral("conversation-rename-field"));
  field->setPlaceholderText(QStringLiteral("Name"));
  field->setMinimumWidth(280);
  sheet.body()->addWidget(field);
  sheet.addCancelButton(QStringLiteral("Cancel"), QStringLiteral("conversation-rename-cancel"));
  auto* save = sheet.addPrimaryButton(QStringLiteral("Rename"), QStringLiteral("conversation-rename-save"));
  sheet.finish();
  connect(field, &LineField::textEdited, this, [this](const QString& text) { model_->renameText.set(text.toStdString()); });
  connect(save, &QPushButton::clicked, this, [this] { model_->commitRename(); });
  // finished comes however the dialog closes, so renaming cannot stay set without a sheet. When
  // the model closed it, this merely empties an empty value.
  connect(dialog, &QDialog::finished, this, [this] { model_->cancelRename(); });
  renameSheet_ = dialog;
  field->selectAll();
  dialog->open();
}

void RecentConversationsDrawerView::renderRenameError() {
  const auto error = model_->renameError.get();
  if (!error) {
    if (renameAlert_) renameAlert_->close();
    return;
  }
  // A further failure while the alert is up replaces its text instead of stacking a second box.
  if (renameAlert_) {
    renameAlert_->setText(drawerQs(*error));
    return;
  }
  auto* alert = new QMessageBox(QMessageBox::Warning, QStringLiteral("Couldn\u2019t Rename"), drawerQs(*error),
                                QMessageBox::Ok, this);
  alert->setObjectName(QStringLiteral("conversation-rename-error"));
  alert->setAttribute(Qt::WA_DeleteOnClose);
  // Clearing the error on closing keeps the model and the alert in step: the next failure finds no
  // alert and opens a new one.
  connect(alert, &QDialog::finished, this, [this] { model_->renameError.set(std::nullopt); });
  renameAlert_ = alert;
  alert->open();
}

void RecentConversationsDrawerView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  model_->start();
}

void RecentConversationsDrawerView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  model_->stop();
}

void RecentConversationsDrawerView::pullToRefresh() {
  // A single turn of the wheel can send many events at the top of the grid. The flag is set before
  // the task starts and cleared when its refresh has ended, so these lead to one refresh.
  if (refreshing_) return;
  refreshing_ = true;
  tasks_.start([this]() -> QCoro::Task<void> {
    co_await tasks_.guard(model_->refresh());
    refreshing_ = false;
  });
}

// Only watches: the base class returns false, so the events still reach the grid, the segment and
// the viewport.
bool RecentConversationsDrawerView::eventFilter(QObject* watched, QEvent* event) {
  if (grid_ && watched == grid_ && event->type() == QEvent::Resize) placeCards();
  if (watched == vmSegment_ && event->type() == QEvent::Resize) {
    const QString name = vmSegment_->toolTip();
    // The 16 is the style sheet's padding of 8 px on either side of the segment's text.
    const int room = std::max(0, vmSegment_->width() - 16);
    vmSegment_->setText(vmSegment_->fontMetrics().elidedText(name, Qt::ElideMiddle, room));
  }
  if (scroll_ && watched == scroll_->viewport()) {
    if (event->type() == QEvent::Resize) placeCards();
    // A grid that fits the viewport has nothing to scroll and stays at 0, so it counts as being at
    // the top.
    const bool atTop = scroll_->verticalScrollBar()->value() == 0;
    switch (event->type()) {
      case QEvent::Wheel: {
        // A wheel turn upwards while the grid is already at its top pulls to refresh.
        const auto* wheel = static_cast<QWheelEvent*>(event);
        if (atTop && wheel->angleDelta().y() > 0) pullToRefresh();
        break;
      }
      case QEvent::MouseButtonPress:
        dragStartY_ = static_cast<QMouseEvent*>(event)->position().toPoint().y();
        break;
      case QEvent::MouseMove:
        // A press at y = 100 starts the refresh once the pointer passes 160. Setting the start
        // back to -1, which means no drag, lets one drag trigger it once.
        if (dragStartY_ >= 0 && atTop && static_cast<QMouseEvent*>(event)->position().toPoint().y() - dragStartY_ > 60) {
          dragStartY_ = -1;
          pullToRefresh();
        }
        break;
      case QEvent::MouseButtonRelease: dragStartY_ = -1; break;
      default: break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace orvek

#include "moc_RecentConversationsDrawerView.cpp"
