/*
 * Shows a CommandPaletteModel as a card over its parent widget, with a search field, a list of
 * rows and a line for the empty state. Input goes to the model: edits, keys and clicks become
 * setQuery(), move(), run() and dismiss(). What the model then publishes comes back through
 * render(), which refills the list, sizes the panel and scrolls. The highlight lives in the model
 * alone, shared by keyboard and mouse, and the delegate reads it while painting. Panel and shadow
 * paint from cached images, and eventFilter() keeps the shadow on the panel.
 */
#include "App/Commands/CommandPaletteView.h"

#include <QtCore/QAbstractListModel>
#include <QtCore/QHash>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QTextDocument>
#include <QtWidgets/QApplication>
#include <QtWidgets/QGraphicsPixmapItem>
#include <QtWidgets/QGraphicsScene>
#include <QtWidgets/QGraphicsDropShadowEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListView>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <utility>
#include <vector>

#include "App/Commands/BarShortcut.h"
#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "App/Look/LineField.h"
#include "App/Look/Metrics.h"
#include "Platform/MainQueue.h"
#include "Platform/Widgets/ObservationWidgets.h"

namespace orvek {

namespace {

constexpr int kPanelWidth = 520;
constexpr int kPanelTop = 64;
// Upper bound only: render() makes the list as high as its rows need up to this, and beyond it the
// list scrolls.
constexpr int kListMaxHeight = 400;

// Gives the bold spans their own colour. The replacement meets only tags added by
// subtitleRichText(), because a "<b>" in the subtitle itself has been escaped to "&lt;b&gt;" by
// then.
QString subtitleHtml(const std::string& subtitle, const QColor& strong) {
  QString html = CommandPaletteModel::subtitleRichText(subtitle);
  html.replace(QStringLiteral("<b>"), QStringLiteral("<b style=\"color:%1\">").arg(strong.name()));
  return html;
}

// The panel: a rounded card on the window's canvas colour with a hairline outline.
class PalettePanel : public QWidget {
 public:
  explicit PalettePanel(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_StyledBackground, false); }

 protected:
  void paintEvent(QPaintEvent*) override {
    // The card is drawn once per size and colour and then copied: stroking the antialiased outline of so large a
    // path costs more than the whole list's rows.
    const QColor base = palette().color(QPalette::Base);
    QColor outline = color(ColorRole::tertiaryText, palette());
    outline.setAlphaF(outline.alphaF() * 0.75);
    const qreal dpr = devicePixelRatioF();
    if (size() != cachedSize_ || base != cachedBase_ || outline != cachedOutline_ || dpr != cachedDpr_) {
      // The image is allocated in device pixels but painted in logical ones: at a ratio of 2, the
      // 520 wide panel gets 1040 pixels across. The ratio must be set before the painter starts.
      cached_ = QImage(size() * dpr, QImage::Format_ARGB32_Premultiplied);
      cached_.setDevicePixelRatio(dpr);
      cached_.fill(Qt::transparent);
      QPainter p(&cached_);
      p.setRenderHint(QPainter::Antialiasing);
      QPainterPath path;
      // The inset is half of the 0.5 wide pen, so the outline lies wholly inside the widget and is
      // not cut off at its edges.
      path.addRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 12, 12);
      p.fillPath(path, base);
      p.setPen(QPen(outline, 0.5));
      p.drawPath(path);
      cachedSize_ = size();
      cachedBase_ = base;
      cachedOutline_ = outline;
      cachedDpr_ = dpr;
    }
    QPainter p(this);
    p.drawImage(QPoint(0, 0), cached_);
  }

 private:
  QImage cached_;
  QSize cachedSize_;
  QColor cachedBase_;
  QColor cachedOutline_;
  qreal cachedDpr_ = 0;
};

// The panel's drop shadow, drawn by a widget behind the panel from an image made once per panel size and colour. A
// shadow effect on the panel itself would render the panel into a pixmap and blur it again on every change of the
// list; the image here comes from the same effect, applied once to the panel's shape.
class PanelShadow : public QWidget {
 public:
  static constexpr int kBlurRadius = 32;
  static constexpr int kOffsetY = 12;
  // With a radius of 32 this is 64 on each side, which leaves room for the blur plus the downward
  // offset of 12.
  static constexpr int kPad = 2 * kBlurRadius;

  explicit PanelShadow(QWidget* parent) : QWidget(parent) {
    // The shadow reaches well beyond the card. Presses on it go through to the view, which treats
    // them as clicks beside the panel and closes the palette.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
  }

  // Takes the panel's place, padded by the reach of the blur.
  void follow(const QWidget& panel) {
    // Shadow and panel must be children of the same widget: the geometry is taken over in the
    // parent's coordinates, and stackUnder() works only between siblings.
    setGeometry(panel.geometry().adjusted(-kPad, -kPad, kPad, kPad));
    stackUnder(const_cast<QWidget*>(&panel));
    setVisible(panel.isVisible());
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    // Undoes the padding of follow(): a widget 648 wide stands for a panel of 648 - 128 = 520.
    const QSize panelSize = size() - QSize(2 * kPad, 2 * kPad);
    if (panelSize.isEmpty()) return;
    const QColor base = palette().color(QPalette::Base);
    const qreal dpr = devicePixelRatioF();
    if (base != cachedBase_ || dpr != cachedDpr_) {
      // Entries are keyed by size alone, so images made for another colour or pixel ratio must all
      // go.
      cached_.clear();
      cachedBase_ = base;
      cachedDpr_ = dpr;
    }
    // The last few sizes are kept: the panel grows and shrinks with the number of results as the query changes.
    auto it = std::find_if(cached_.begin(), cached_.end(), [&](const auto& entry) { return entry.first == panelSize; });
    if (it == cached_.end()) {
      // At most eight images are held. The one made first goes first, however recently it was
      // used.
      if (cached_.size() >= 8) cached_.erase(cached_.begin());
      cached_.emplace_back(panelSize, shadowImage(panelSize, base, dpr));
      // Growing the vector may move its elements, so the iterator is taken again.
      it = cached_.end() - 1;
    }
    QPainter p(this);
    p.drawImage(QPoint(0, 0), it->second);
  }

 private:
  // The panel's rounded card (as PalettePanel fills it) with the shadow effect, rendered into an image padded by kPad.
  static QImage shadowImage(QSize panelSize, const QColor& base, qreal dpr) {
    QPixmap shape(panelSize);
    shape.fill(Qt::transparent);
    {
      // The painter lives in a block of its own so that it has finished with the pixmap before the
      // scene takes a copy.
      QPainter p(&shape);
      p.setRenderHint(QPainter::Antialiasing);
      QPainterPath path;
      path.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(panelSize)).adjusted(0.25, 0.25, -0.25, -0.25), 12, 12);
      p.fillPath(path, base);
    }
    QGraphicsScene scene;
    auto* item = scene.addPixmap(shape);
    auto* effect = new QGraphicsDropShadowEffect;
    effect->setBlurRadius(kBlurRadius);
    effect->setOffset(0, kOffsetY);
    effect->setColor(color(ColorRole::shadow, false, 84 / 255.0));
    // The item takes ownership of the effect and the scene owns the item, so both go with the
    // local scene.
    item->setGraphicsEffect(effect);
    const QSize full = panelSize + QSize(2 * kPad, 2 * kPad);
    QImage image(full * dpr, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    QPainter p(&image);
    // The source rectangle starts at -kPad, which puts the card at (64, 64) in the image and keeps
    // the scale at 1:1. The card is part of the image too, but the panel lies exactly over it.
    scene.render(&p, QRectF(QPointF(0, 0), QSizeF(full)), QRectF(QPointF(-kPad, -kPad), QSizeF(full)));
    return image;
  }

  std::vector<std::pair<QSize, QImage>> cached_;
  QColor cachedBase_;
  qreal cachedDpr_ = 0;
};

}  // namespace

// The rows of the list, with the model's highlight.
class PaletteListModel : public QAbstractListModel {
 public:
  explicit PaletteListModel(CommandPaletteModel& model, QObject* parent) : QAbstractListModel(parent), model_(model) {}
  int rowCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(items_.size());
  }
  // Serves plain text for display and accessibility, such as "Title, subtitle" with the highlight
  // marks removed. The delegate does not paint from this but takes the whole item from item().
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= static_cast<int>(items_.size())) return {};
    const auto& item = items_[static_cast<std::size_t>(index.row())];
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
      QString text = QString::fromStdString(item.title);
      if (item.subtitle) text += QStringLiteral(", ") + QString::fromStdString(PaletteRanker::removeMarks(*item.subtitle));
      return text;
    }
    return {};
  }
  // Pointers handed out by item() are invalid after this, since the items are replaced.
  void reset(std::vector<PaletteItem> items) {
    beginResetModel();
    items_ = std::move(items);
    endResetModel();
  }
  // Returns null for a row outside the list, -1 included, which lets callers pass the row of a
  // miss without checking first.
  const PaletteItem* item(int row) const {
    return row >= 0 && row < static_cast<int>(items_.size()) ? &items_[static_cast<std::size_t>(row)] : nullptr;
  }
  // The command palette's model, not a QPalette.
  CommandPaletteModel& palette() const { return model_; }

 private:
  CommandPaletteModel& model_;
  std::vector<PaletteItem> items_;
};

namespace {

// Paints a row from its PaletteItem: icon on the left, shortcut on the right, title and optional
// subtitle in between. sizeHint() and paint() must agree on the vertical layout, so a change of
// spacing belongs in both.
class PaletteRowDelegate : public QStyledItemDelegate {
 public:
  explicit PaletteRowDelegate(PaletteListModel& rows, QObject* parent) : QStyledItemDelegate(parent), rows_(rows) {}

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const auto* item = rows_.item(index.row());
    const double scale = appTextScale(qobject_cast<const QWidget*>(option.widget));
    int h = QFontMetrics(AppFont::body().font(scale)).height();
    if (item && item->subtitle) h += 1 + QFontMetrics(AppFont::caption().font(scale)).height();
    // The 12 are 6 above and 6 below the text. A title of 17 with a subtitle of 14 makes 17 + 1 +
    // 14 + 12 = 44; without the subtitle the row is 29 high.
    return {option.rect.width(), h + 12};
  }

  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const auto* item = rows_.item(index.row());
    if (!item) return;
    const auto* widget = qobject_cast<const QWidget*>(option.widget);
    const double scale = appTextScale(widget);
    const QPalette& pal = option.palette;
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const QRect r = option.rect;
    // The highlight is not part of the list model's data. It is looked up at each paint, and
    // render() repaints the viewport.
    if (rows_.palette().highlight.peek() == index.row()) {
      QColor fill = color(ColorRole::accent, pal);
      fill.setAlphaF(0.2);
      QPainterPath path;
      path.addRoundedRect(QRectF(r), 6, 6);
      p->fillPath(path, fill);
    }
    const QColor secondary = color(ColorRole::secondaryText, pal);
    const QColor primary = color(ColorRole::primaryText, pal);
    int x = r.left() + 10;
    const QPixmap icon = iconPixmap(item->systemImage.empty() ? "circle" : item->systemImage, secondary);
    p->drawPixmap(x + 1, r.center().y() - 8, icon);
    x += 18 + 10;
    int right = r.right() - 10;
    const QFont caption = AppFont::caption().font(scale);
    if (item->shortcut) {
      p->setFont(caption);
      p->setPen(secondary);
      const QString s = shortcutDisplayText(*item->shortcut);
      const int w = QFontMetrics(caption).horizontalAdvance(s);
      p->drawText(QRect(right - w, r.top(), w, r.height()), Qt::AlignVCenter | Qt::AlignRight, s);
      // The shortcut is placed first and moves the right edge inwards, so that the title is elided
      // and the subtitle clipped before they reach it.
      right -= w + 8;
    }
    const QFont body = AppFont::body().font(scale);
    const int titleHeight = QFontMetrics(body).height();
    int y = r.top() + 6;
    p->setFont(body);
    p->setPen(primary);
    const QString title = QFontMetrics(body).elidedText(QString::fromStdString(item->title), Qt::ElideRight, right - x);
    p->drawText(QRect(x, y, right - x, titleHeight), Qt::AlignVCenter | Qt::AlignLeft, title);
    if (item->subtitle) {
      y += titleHeight + 1;
      QTextDocument doc;
      doc.setDefaultFont(caption);
      doc.setDocumentMargin(0);
      // Must come before setHtml(), because a default style sheet applies only to HTML set after
      // it.
      doc.setDefaultStyleSheet(QStringLiteral("body { color: %1; }").arg(secondary.name()));
      doc.setHtml(QStringLiteral("<body style=\"white-space:pre\">") + subtitleHtml(*item->subtitle, primary) +
                  QStringLiteral("</body>"));
      p->translate(x, y);
      // The document does not elide, so a long subtitle is cut at the right edge. The rectangle
      // starts at 0, 0 because the painter has already been moved to the subtitle; restore()
      // undoes both.
      p->setClipRect(QRect(0, 0, right - x, QFontMetrics(caption).height()));
      doc.drawContents(p);
    }
    p->restore();
  }

 private:
  // Icons are drawn from SVG text: each symbol and colour is rendered once, not on every paint of its row.
  QPixmap iconPixmap(const std::string& symbol, const QColor& colour) const {
    const qreal dpr = qApp->devicePixelRatio();
    // The pixel ratio is part of the key, so an icon rendered for one ratio is not reused at
    // another.
    const QString key = QString::fromStdString(symbol) + QLatin1Char(' ') + QString::number(colour.rgba(), 16) +
                        QLatin1Char(' ') + QString::number(dpr);
    auto it = icons_.constFind(key);
    if (it != icons_.constEnd()) return *it;
    // Keeps the cache bounded by starting over; the icons still in use are rendered again when
    // their rows are next painted.
    if (icons_.size() >= 128) icons_.clear();
    const QPixmap pixmap = Icons::pixmap(symbol, 16, colour);
    icons_.insert(key, pixmap);
    return pixmap;
  }

  PaletteListModel& rows_;
  // Mutable because painting is const yet fills the cache.
  mutable QHash<QString, QPixmap> icons_;
};

}  // namespace

// Builds the parts, connects them to the model and starts it. The view shares ownership of the
// model, so the references held by the rows and their delegate stay valid while it exists.
CommandPaletteView::CommandPaletteView(std::shared_ptr<CommandPaletteModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
  setObjectName(QStringLiteral("command-palette"));
  setAccessibleName(QStringLiteral("command-palette"));
  setAttribute(Qt::WA_NoSystemBackground);

  shadow_ = new PanelShadow(this);
  panel_ = new PalettePanel(this);
  panel_->setObjectName(QStringLiteral("command-palette-panel"));
  // Only the width is fixed. The height follows the content and is set anew by render().
  panel_->setFixedWidth(kPanelWidth);
  auto* column = new QVBoxLayout(panel_);
  column->setContentsMargins(Metrics::noMargins);
  column->setSpacing(Metrics::none);

  auto* searchRow = new QHBoxLayout;
  searchRow->setContentsMargins(Metrics::roomy, Metrics::regular, Metrics::roomy, Metrics::regular);
  searchRow->setSpacing(Metrics::compact);
  auto* glass = new QLabel(panel_);
  glass->setPixmap(Icons::pixmap("magnifyingglass", 16, color(ColorRole::secondaryText, palette())));
  searchRow->addWidget(glass);
  search_ = new LineField(panel_);
  search_->setObjectName(QStringLiteral("command-palette-search"));
  search_->setAccessibleName(QStringLiteral("command-palette-search"));
  search_->setPlaceholderText(QStringLiteral("Search chats, VMs, tabs and commands"));
  search_->setFrame(false);
  setAppFont(search_, AppFont::title3());
  search_->installEventFilter(this);
  searchRow->addWidget(search_, 1);
  column->addLayout(searchRow);
  auto* rule = new RoleFill(ColorRole::separator, 1.0, panel_);
  rule->setFixedHeight(1);
  column->addWidget(rule);

  // The empty line sits in a box that pads it, so the panel's layout counts the padding.
  emptyBox_ = new QWidget(panel_);
  auto* emptyLayout = new QVBoxLayout(emptyBox_);
  emptyLayout->setContentsMargins(14, 18, 14, 18);
  empty_ = new QLabel(emptyBox_);
  empty_->setObjectName(QStringLiteral("command-palette-empty"));
  setAppFont(empty_, AppFont::callout());
  setTextRole(empty_, ColorRole::secondaryText);
  emptyLayout->addWidget(empty_);
  column->addWidget(emptyBox_);

  rows_ = new PaletteListModel(*model_, this);
  list_ = new QListView(panel_);
  list_->setObjectName(QStringLiteral("command-palette-list"));
  list_->setAccessibleName(QStringLiteral("command-palette-list"));
  list_->setModel(rows_);
  list_->setItemDelegate(new PaletteRowDelegate(*rows_, list_));
  list_->setFrameShape(QFrame::NoFrame);
  list_->setSpacing(Metrics::none);
  list_->setContentsMargins(Metrics::snug, Metrics::snug, Metrics::snug, Metrics::snug);
  // Rows with a subtitle are taller than those without, so each row has to be measured for itself.
  list_->setUniformItemSizes(false);
  // Without tracking, the entered signal below would not come while the mouse moves with no button
  // pressed.
  list_->setMouseTracking(true);
  // The keyboard stays in the search field, which moves the highlight over every row.
  list_->setFocusPolicy(Qt::NoFocus);
  // Qt's selection is off because the model's highlight takes its part; otherwise a row could
  // appear selected in two ways.
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->viewport()->setAutoFillBackground(false);
  list_->setAutoFillBackground(false);
  // Mouse events of an item view arrive at its viewport, so the filter for clicks goes there and
  // not on the list.
  list_->viewport()->installEventFilter(this);
  connect(list_, &QListView::entered, this, [this](const QModelIndex& index) {
    if (index.isValid() && model_->highlight.peek() != index.row()) model_->highlight.set(index.row());
  });
  column->addWidget(list_);

  // The shadow follows the panel's moves and size changes (watched from here on, once every part exists).
  panel_->installEventFilter(this);
  static_cast<PanelShadow*>(shadow_)->follow(*panel_);
  if (parent) parent->installEventFilter(this);
  connect(search_, &LineField::textEdited, this, [this](const QString& text) { model_->setQuery(text.toStdString()); });

  platform::observeRendering(this, [this] { render(); });
  // Started last, when the widgets exist and render() is observing, so the first ranking finds a
  // view ready to show it.
  model_->start();
}

CommandPaletteView::~CommandPaletteView() = default;

void CommandPaletteView::render() {
  const auto& results = model_->results.get();
  const int highlight = model_->highlight.get();
  const auto& target = model_->keyboardTarget.get();
  (void)model_->query.get();
  std::vector<std::string> ids;
  ids.reserve(results.size());
  for (const auto& item : results) ids.push_back(item.id);
  // The rows are refilled only when the ids or their order differ. A mere move of the highlight
  // leaves the list model, and with it the scroll position, untouched.
  const bool newList = ids != shownIDs_;
  if (newList) {
    shownIDs_ = std::move(ids);
    rows_->reset(results);
  }
  empty_->setText(QString::fromStdString(model_->emptyText()));
  emptyBox_->setVisible(results.empty());
  list_->setVisible(!results.empty());
  if (!results.empty()) {
    // Adds up rows only until the cap is reached. Three rows of 44 give 12 + 132 = 144; with many
    // such rows the loop stops at 12 + 9 * 44 = 408, which is cut to 400.
    int height = 12;
    for (int row = 0; row < rows_->rowCount({}) && height < kListMaxHeight; ++row) {
      height += list_->sizeHintForRow(row);
    }
    list_->setFixedHeight(std::min(height, kListMaxHeight));
  }
  // A highlight change sends no signal from the list model, so the repaint has to be asked for
  // here.
  list_->viewport()->update();
  // Only a move of the keyboard scrolls, as little as needed; hovering never does.
  if (target != scrolledTo_ || newList) {
    // Remembered so that later renderings with the same target and list do not pull the view back
    // after the user has scrolled. A new ranking clears the target, and then nothing is scrolled.
    scrolledTo_ = target;
    for (int row = 0; target && row < rows_->rowCount({}); ++row) {
      if (rows_->item(row)->id == *target) {
        list_->scrollTo(rows_->index(row), QAbstractItemView::EnsureVisible);
        break;
      }
    }
  }
  (void)highlight;
  // The panel takes the height of what it shows now (the layout is brought up to date first).
  panel_->layout()->activate();
  // A change of size reaches eventFilter() as a resize of the panel, which takes the shadow along.
  panel_->adjustSize();
  placePanel();
}

void CommandPaletteView::placePanel() {
  // The view covers its whole parent, so that clicks beside the panel arrive here. In a parent
  // 1200 wide the panel then starts at (1200 - 520) / 2 = 340.
  if (parentWidget()) setGeometry(parentWidget()->rect());
  panel_->move((width() - kPanelWidth) / 2, kPanelTop);
}

void CommandPaletteView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  placePanel();
  // Typing goes to the search field at once.
  QPointer<LineField> field = search_;
  // The focus is set in a later turn of the main loop, by which time the view may be gone. The
  // QPointer is null then, and nothing happens.
  platform::postToMain([field] {
    if (field) field->setFocus(Qt::OtherFocusReason);
  });
}

void CommandPaletteView::mousePressEvent(QMouseEvent* event) {
  // A click beside the panel closes the palette.
  if (!panel_->geometry().contains(event->position().toPoint())) {
    model_->dismiss();
    event->accept();
    return;
  }
  QWidget::mousePressEvent(event);
}

// Returns whether the key was used; true keeps it from the search field. The cases must match the
// keys that eventFilter() lets through to here.
bool CommandPaletteView::handleSearchKey(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Down: model_->move(+1); return true;
    case Qt::Key_Up: model_->move(-1); return true;
    case Qt::Key_Escape: model_->dismiss(); return true;
    case Qt::Key_Return:
    case Qt::Key_Enter: {
      const auto mods = event->modifiers();
      OpenPlace place = OpenPlace::current;
      // Alt is tested before Ctrl, as in placeForClick(), so Alt+Ctrl+Return opens a split just as
      // the same click does.
      if (mods.testFlag(Qt::AltModifier)) {
        place = OpenPlace::split;
      } else if (mods.testFlag(Qt::ControlModifier)) {
        place = OpenPlace::newTab;
      }
      model_->runHighlighted(place);
      return true;
    }
    default: return false;
  }
}

bool CommandPaletteView::eventFilter(QObject* watched, QEvent* event) {
  // The parent's new size is not passed on by a layout, so the view follows it by itself.
  if (watched == parentWidget() && event->type() == QEvent::Resize) {
    placePanel();
  } else if (watched == panel_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize ||
                                   event->type() == QEvent::Show || event->type() == QEvent::Hide)) {
    static_cast<PanelShadow*>(shadow_)->follow(*panel_);
  } else if (watched == search_ && (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)) {
    auto* key = static_cast<QKeyEvent*>(event);
    const int k = key->key();
    const bool ours = k == Qt::Key_Down || k == Qt::Key_Up || k == Qt::Key_Escape || k == Qt::Key_Return ||
                      k == Qt::Key_Enter;
    // Other keys go on to the search field, where they edit the query.
    if (!ours) return QWidget::eventFilter(watched, event);
    // Qt asks with this event before it tries shortcuts. Accepting it makes the same key come back
    // as a KeyPress, which is then handled below.
    if (event->type() == QEvent::ShortcutOverride) {
      // These keys belong to the palette, never to a menu shortcut.
      event->accept();
      return true;
    }
    return handleSearchKey(key);
  } else if (watched == list_->viewport() && event->type() == QEvent::MouseButtonRelease) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    const QModelIndex index = list_->indexAt(mouse->position().toPoint());
    // A release below the last row has no valid index, becomes row -1 and finds no item, so it
    // runs nothing.
    if (const auto* item = rows_->item(index.isValid() ? index.row() : -1)) {
      // Copied because run() dismisses the palette first, and the pointer into the rows may not
      // survive that.
      const PaletteItem chosen = *item;
      model_->run(chosen, CommandPaletteModel::placeForClick(mouse->button(), mouse->modifiers()));
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace orvek

#include "moc_CommandPaletteView.cpp"
