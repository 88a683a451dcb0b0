#include "App/Diagnostics/NetConsoleWindow.h"

#include <optional>
#include <stdexcept>
#include <QtCore/QSet>
#include <QtGui/QFontMetrics>

#include <QtCore/QHash>
#include <QtGui/QBackingStore>
#include <QtGui/QPaintEngine>
#include <QtGui/QPainter>
#include <QtGui/QStaticText>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QSplitter>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QTableView>
#include <QtWidgets/QVBoxLayout>

#include "App/Diagnostics/DiagnosticsWidgets.h"
#include "App/Look/Colors.h"
#include "App/Look/LineField.h"
#include "App/Look/Metrics.h"
#include "Platform/Scheduler.h"
#include "Platform/Widgets/ObservationWidgets.h"
#include "App/Look/PlainToolTip.h"

namespace orvek {

using namespace Diagnostics;

namespace {

enum Column { badgeColumn, methodColumn, pathColumn, hostColumn, kindColumn, bytesColumn, timeColumn, kColumnCount };
constexpr int kBadgeRole = Qt::UserRole + 1;

// A cell's background and selection as the style draws them (the view's option carries the row's state, selected or
// alternate; the model gives no backgrounds).
void drawCellBackground(QPainter* painter, const QStyleOptionViewItem& option) {
  const QStyle* style = option.widget ? option.widget->style() : QApplication::style();
  style->drawPrimitive(QStyle::PE_PanelItemViewItem, &option, painter, option.widget);
}

// Draws the status badge of a row: white text on its colour.
class BadgeDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    drawCellBackground(painter, option);
    const QString text = index.data(Qt::DisplayRole).toString();
    const auto color = static_cast<BadgeColor>(index.data(kBadgeRole).toInt());
    const double scale = appTextScale(option.widget);
    if (scale != fontScale_) {
      font_ = semibold(mono(AppFont::caption2())).font(scale);
      fontScale_ = scale;
      badges_.clear();
    }
    auto found = badges_.find(text);
    if (found == badges_.end()) {
      // Each badge's text, laid out once per text scale (a keystroke in the filter repaints every row).
      const QFontMetrics metrics(font_);
      QStaticText prepared(text);
      prepared.setTextFormat(Qt::PlainText);
      prepared.prepare(QTransform(), font_);
      found = badges_.insert(text, {prepared, QSize(metrics.horizontalAdvance(text) + 10, metrics.height() + 2)});
    }
    QRect badge(QPoint(0, 0), found->size);
    badge.moveCenter(option.rect.center());
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(badgeFill(color));
    painter->drawRoundedRect(badge, 3, 3);
    painter->setPen(orvek::color(ColorRole::onTint, false));
    painter->setFont(font_);
    const QSizeF size = found->text.size();
    painter->drawStaticText(QPointF(badge.left() + (badge.width() - size.width()) / 2,
                                    badge.top() + (badge.height() - size.height()) / 2),
                            found->text);
    painter->restore();
  }

 private:
  struct Prepared {
    QStaticText text;
    QSize size;
  };
  mutable QFont font_;
  mutable double fontScale_ = 0;
  mutable QHash<QString, Prepared> badges_;
};

// Draws a row's plain text cells: the row's background and selection as the style draws them, then the cell's text,
// cut in the table's elide mode, as a static text kept from paint to paint. A keystroke in the filter repaints every
// visible cell; laying each text out again would cost most of that.
class TextDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    drawCellBackground(painter, option);
    const QString text = index.data(Qt::DisplayRole).toString();
    if (text.isEmpty()) return;
    const QStyle* style = option.widget ? option.widget->style() : QApplication::style();
    const QVariant fontValue = index.data(Qt::FontRole);
    const QFont font = fontValue.isValid() ? fontValue.value<QFont>() : option.font;
    if (margin_ < 0) margin_ = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, option.widget) + 1;
    const QRect room = option.rect.adjusted(margin_, 0, -margin_, 0);
    const QStaticText& shown = cached(text, font, room.width(), option.textElideMode, index.column());
    const QPalette::ColorGroup group = !(option.state & QStyle::State_Enabled) ? QPalette::Disabled
                                       : (option.state & QStyle::State_Active) ? QPalette::Normal
                                                                                : QPalette::Inactive;
    painter->save();
    painter->setFont(font);
    painter->setPen(option.palette.color(group, (option.state & QStyle::State_Selected) ? QPalette::HighlightedText
                                                                                         : QPalette::Text));
    const QSizeF size = shown.size();
    painter->drawStaticText(QPointF(room.left(), room.top() + (room.height() - size.height()) / 2), shown);
    painter->restore();
  }

 private:
  const QStaticText& cached(const QString& text, const QFont& font, int width, Qt::TextElideMode mode,
                            int column) const {
    const QString key = QString::number(column) + QLatin1Char(':') + QString::number(width) + QLatin1Char(':') + text;
    auto found = texts_.find(key);
    if (found != texts_.end()) return *found;
    // A table of 200 requests has at most a few thousand cells; past that the widths or texts moved on.
    if (texts_.size() > 4096) texts_.clear();
    const QFontMetricsF metrics(font);
    const double room = std::max(0, width);
    QStaticText prepared(metrics.horizontalAdvance(text) <= room ? text : metrics.elidedText(text, mode, room));
    prepared.setTextFormat(Qt::PlainText);
    prepared.setPerformanceHint(QStaticText::AggressiveCaching);
    prepared.prepare(QTransform(), font);
    return *texts_.insert(key, prepared);
  }

  mutable QHash<QString, QStaticText> texts_;
  mutable int margin_ = -1;
};

// The console's table. A filter keystroke changes the rows under it, and the view then repaints its whole viewport;
// most keystrokes leave most visible rows as they were (a longer filter over the same top rows), so after a rule
// change the table repaints only the rows whose content, selection or stripe changed. The viewport paints its own
// background (it is opaque) so the rows kept in the window's backing store stay as drawn.
class NetConsoleTable : public QTableView {
 public:
  explicit NetConsoleTable(QWidget* parent) : QTableView(parent) { viewport()->setAttribute(Qt::WA_OpaquePaintEvent); }

  // The next paint may keep the visible rows that look as they did.
  void keepUnchangedRows() { keep_ = true; }
  // Every visible row is drawn again on the next paint (the log was rebuilt).
  void forgetPaintedRows() { painted_.clear(); }

 protected:
  void paintEvent(QPaintEvent* event) override {
    const Frame frame = currentFrame();
    bool toWindow = false;
    {
      // The window's backing store keeps what the rows drew before; a grab paints into a fresh picture.
      const QPainter probe(viewport());
      toWindow = probe.paintEngine() && backingStore() && probe.paintEngine()->paintDevice() == backingStore()->paintDevice();
    }
    const bool keep = keep_ && toWindow && frame == frame_;
    keep_ = false;
    if (!toWindow) {
      // A grab or render into another device: draw what the event asks and leave the record as it is.
      paintRegion(event->region());
      return;
    }
    if (!(frame == frame_)) {
      painted_.clear();
      frame_ = frame;
    }
    QRegion region = event->region();
    const int rows = model() ? model()->rowCount() : 0;
    const int first = std::max(0, rowAt(0));
    int last = rows > 0 ? rowAt(viewport()->height() - 1) : -1;
    if (rows > 0 && last < 0) last = rows - 1;
    const int width = viewport()->width();
    QRegion kept;
    for (int row = first; rows > 0 && row <= last; ++row) {
      const QRect rect(0, rowViewportPosition(row), width, rowHeight(row));
      if (!region.intersects(rect)) continue;
      const QString key = rowKey(row);
      auto found = painted_.find(rect.top());
      if (keep && found != painted_.end() && *found == key) kept += rect;
      painted_.insert(rect.top(), key);
    }
    // Rows gone from below the last one are drawn again when they come back.
    for (auto it = painted_.begin(); it != painted_.end();) {
      const int row = rowAt(it.key());
      it = (row < 0 || row > last) ? painted_.erase(it) : std::next(it);
    }
    paintRegion(region - kept);
  }

 private:
  struct Frame {
    QPoint offset;
    QSize size;
    QList<int> columns;
    int rowHeight = 0;
    qint64 palette = 0;
    bool active = false;
    bool enabled = false;
    double scale = 0;
    bool operator==(const Frame&) const = default;
  };

  Frame currentFrame() const {
    Frame frame{QPoint(horizontalOffset(), verticalOffset()), viewport()->size(), {}, verticalHeader()->defaultSectionSize(),
                palette().cacheKey(), isActiveWindow(), isEnabled(), appTextScale(this)};
    for (int c = 0; c < horizontalHeader()->count(); ++c) {
      frame.columns << horizontalHeader()->sectionViewportPosition(c) << horizontalHeader()->sectionSize(c);
    }
    return frame;
  }

  // What a row shows: its cells' texts and badge, whether it is selected, and its stripe.
  QString rowKey(int row) const {
    QString key = QString::number(row % 2);
    key += selectionModel() && selectionModel()->isRowSelected(row, rootIndex()) ? u'S' : u'-';
    for (int c = 0; c < model()->columnCount(); ++c) {
      const QModelIndex index = model()->index(row, c);
      key += QChar(0x1f) + index.data(Qt::DisplayRole).toString();
      if (c == badgeColumn) key += QString::number(index.data(kBadgeRole).toInt());
    }
    return key;
  }

  // The region on the base colour, then the cells over it.
  void paintRegion(const QRegion& region) {
    if (region.isEmpty()) return;
    {
      QPainter painter(viewport());
      for (const QRect& rect : region) painter.fillRect(rect, palette().brush(QPalette::Base));
    }
    QPaintEvent narrowed(region);
    QTableView::paintEvent(&narrowed);
  }

  bool keep_ = false;
  Frame frame_;
  QHash<int, QString> painted_;  // the key each visible row was drawn with, by its top
};

}  // namespace

NetEntriesTableModel::NetEntriesTableModel(WallNow now, QObject* parent)
    : QAbstractTableModel(parent), now_(std::move(now)) {}

void NetEntriesTableModel::setEntries(std::vector<NetInspector::Entry> entries) {
  beginResetModel();
  entries_ = std::move(entries);
  endResetModel();
}

int NetEntriesTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

int NetEntriesTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

QVariant NetEntriesTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(entries_.size())) return {};
  const auto& e = entries_[static_cast<std::size_t>(index.row())];
  if (role == Qt::UserRole) return e.id;
  if (role == kBadgeRole && index.column() == badgeColumn) return static_cast<int>(statusBadge(e).color);
  if (role == Qt::FontRole) {
    // Resolved once: a table asks for every visible cell's font on each paint.
    static const QFont caption = mono(AppFont::caption()).font(1.0);
    static const QFont host = AppFont::caption2().font(1.0);
    static const QFont small = mono(AppFont::caption2()).font(1.0);
    switch (index.column()) {
      case methodColumn:
      case pathColumn: return caption;
      case hostColumn: return host;
      default: return small;
    }
  }
  if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::AlignVCenter | Qt::AlignLeft);
  // The tooltip shows the cell's text (a path or a host from the wire) as written.
  if (role == Qt::ToolTipRole) return plainToolTip(data(index, Qt::DisplayRole).toString());
  if (role != Qt::DisplayRole) return {};
  switch (index.column()) {
    case badgeColumn: return qs(statusBadge(e).text);
    case methodColumn: return qs(e.method);
    case pathColumn: return qs(e.path.empty() ? std::string("/") : e.path);
    case hostColumn: return qs(e.host);
    case kindColumn: return qs(std::string(NetInspector::rawValue(e.kind)));
    case bytesColumn:
      return QStringLiteral("\u2191%1  \u2193%2").arg(qs(formatNetBytes(e.requestBytes)), qs(formatNetBytes(e.responseBytes)));
    case timeColumn: return qs(requestDurationText(e, now_()));
    default: return {};
  }
}

QVariant NetEntriesTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  static const char* const titles[] = {"", "Method", "Path", "Host", "Kind", "Bytes", "Time"};
  return section >= 0 && section < kColumnCount ? QObject::tr(titles[section]) : QVariant();
}

void NetConsoleFilterProxy::setRule(std::string filter, bool hideOK) {
  if (filter == filter_ && hideOK == hideOK_) return;
  filter_ = std::move(filter);
  hideOK_ = hideOK;
  invalidateRowsFilter();
}

bool NetConsoleFilterProxy::filterAcceptsRow(int row, const QModelIndex&) const {
  auto* source = static_cast<const NetEntriesTableModel*>(sourceModel());
  if (!source || row < 0 || row >= static_cast<int>(source->entries().size())) return false;
  return NetConsoleModel::matches(source->entries()[static_cast<std::size_t>(row)], filter_, hideOK_);
}

NetConsoleWindow::NetConsoleWindow(NetInspector& inspector, WallNow now, QWidget* parent)
    : QWidget(parent), model_(inspector), now_(std::move(now)) {
  if (!now_) throw std::invalid_argument("NetConsoleWindow: no clock");
  setObjectName(QStringLiteral("net-console-content"));
  setWindowTitle(tr("Network Console"));
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(Metrics::noMargins);
  auto* split = new QSplitter(Qt::Horizontal, this);
  outer->addWidget(split);

  auto* left = new QWidget(split);
  left->setMinimumWidth(420);
  auto* leftColumn = new QVBoxLayout(left);
  leftColumn->setContentsMargins(Metrics::noMargins);
  leftColumn->setSpacing(Metrics::none);
  auto* bar = new QWidget(left);
  auto* barRow = new QHBoxLayout(bar);
  barRow->setContentsMargins(Metrics::regular, Metrics::compact, Metrics::regular, Metrics::compact);
  barRow->setSpacing(Metrics::roomy);
  const AppFont counterFont = semibold(mono(AppFont::callout()));
  QWidget* activeCell = makeStat(QStringLiteral("Active"), QStringLiteral("0"), counterFont, bar, "net-console-active");
  QWidget* completedCell =
      makeStat(QStringLiteral("Completed"), QStringLiteral("0"), counterFont, bar, "net-console-completed");
  QWidget* errorsCell = makeStat(QStringLiteral("Errors"), QStringLiteral("0"), counterFont, bar, "net-console-errors");
  active_ = activeCell->findChild<QLabel*>(QStringLiteral("net-console-active"));
  completed_ = completedCell->findChild<QLabel*>(QStringLiteral("net-console-completed"));
  errors_ = errorsCell->findChild<QLabel*>(QStringLiteral("net-console-errors"));
  barRow->addWidget(activeCell);
  barRow->addWidget(completedCell);
  barRow->addWidget(errorsCell);
  barRow->addStretch(1);
  filter_ = new LineField(bar);
  filter_->setObjectName(QStringLiteral("net-console-filter"));
  filter_->setPlaceholderText(tr("Filter"));
  filter_->setClearButtonEnabled(true);
  filter_->setMaximumWidth(200);
  setAppFont(filter_, AppFont::body());
  barRow->addWidget(filter_);
  hideOK_ = new QCheckBox(tr("Hide 2xx"), bar);
  hideOK_->setObjectName(QStringLiteral("net-console-hide-ok"));
  setAppFont(hideOK_, AppFont::body());
  barRow->addWidget(hideOK_);
  auto* clear = new QPushButton(tr("Clear"), bar);
  clear->setObjectName(QStringLiteral("net-console-clear"));
  setAppFont(clear, AppFont::body());
  barRow->addWidget(clear);
  leftColumn->addWidget(bar);
  leftColumn->addWidget(makeDivider(left));

  source_ = new NetEntriesTableModel(now_, this);
  proxy_ = new NetConsoleFilterProxy(this);
  proxy_->setSourceModel(source_);
  auto* table = new NetConsoleTable(left);
  table_ = table;
  table_->setObjectName(QStringLiteral("net-console-table"));
  table_->setModel(proxy_);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setSortingEnabled(false);
  table_->setShowGrid(false);
  table_->setAlternatingRowColors(true);
  table_->setWordWrap(false);
  table_->setTextElideMode(Qt::ElideMiddle);
  table_->verticalHeader()->hide();
  table_->verticalHeader()->setDefaultSectionSize(22);
  table_->setItemDelegate(new TextDelegate(table_));
  table_->setItemDelegateForColumn(badgeColumn, new BadgeDelegate(table_));
  auto* header = table_->horizontalHeader();
  header->setStretchLastSection(false);
  header->setSectionResizeMode(pathColumn, QHeaderView::Stretch);
  header->setMinimumSectionSize(24);
  // Every column but the path is as wide as its widest text; the path takes what they leave (see fitColumns). The
  // texts are those of the whole log, so the columns stay put while the filter hides and shows rows (a keystroke
  // repaints only the rows that changed).
  connect(source_, &QAbstractItemModel::modelReset, table_, [this] { fitColumns(); });
  table_->viewport()->installEventFilter(this);
  table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  leftColumn->addWidget(table_, 1);

  auto* scroll = new QScrollArea(split);
  scroll->setObjectName(QStringLiteral("net-console-detail"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setMinimumWidth(240);
  detailHost_ = new QWidget(scroll);
  detail_ = new QVBoxLayout(detailHost_);
  detail_->setContentsMargins(Metrics::roomy, Metrics::roomy, Metrics::roomy, Metrics::roomy);
  detail_->setSpacing(Metrics::roomy);
  scroll->setWidget(detailHost_);
  split->addWidget(left);
  split->addWidget(scroll);
  split->setStretchFactor(0, 1);
  split->setSizes({640, 260});

  connect(filter_, &LineField::textChanged, this, [this](const QString& text) { model_.filter.set(text.toStdString()); });
  connect(hideOK_, &QCheckBox::toggled, this, [this](bool on) { model_.hideOK.set(on); });
  connect(clear, &QPushButton::clicked, this, [this] { model_.clear(); });
  // Only the user moves the selection: rows the filter hides or a rebuilt log take the table's current row away, but
  // the chosen request stays chosen (its details stay) and is selected again once its row is back.
  connect(table_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) {
            if (applyingRows_ || !current.isValid()) return;
            model_.selection.set(current.data(Qt::UserRole).toUuid());
          });

  platform::observeRendering(this, [this] { renderLog(); });
  // The rule alone re-filters the rows already there (a keystroke does not rebuild the table's rows).
  platform::observeRendering(table_, [this] {
    applyingRows_ = true;
    static_cast<NetConsoleTable*>(table_)->keepUnchangedRows();
    proxy_->setRule(model_.filter.get(), model_.hideOK.get());
    showSelection();
    applyingRows_ = false;
  });
  platform::observeRendering(detailHost_, [this] { renderDetail(); });
}

NetConsoleWindow::~NetConsoleWindow() = default;

bool NetConsoleWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == table_->viewport() && event->type() == QEvent::Resize) fitColumns();
  return QWidget::eventFilter(watched, event);
}

int NetConsoleWindow::columnWidth(int column) const {
  // The widest of the column's distinct texts (a table holds a few hundred rows of a few dozen distinct texts) and
  // of its title, with the cell's margins on both sides.
  QSet<QString> seen;
  int widest = 0;
  std::optional<QFontMetrics> metrics;  // one font per column
  for (int row = 0; row < source_->rowCount(); ++row) {
    const QModelIndex index = source_->index(row, column);
    const QString text = index.data(Qt::DisplayRole).toString();
    if (seen.contains(text)) continue;
    seen.insert(text);
    if (!metrics) {
      // The badge is drawn in its own font, scaled with the app's text; the other cells in their font role's.
      const QVariant font = index.data(Qt::FontRole);
      metrics.emplace(column == badgeColumn ? semibold(mono(AppFont::caption2())).font(appTextScale(table_))
                      : font.isValid()      ? font.value<QFont>()
                                            : table_->font());
    }
    widest = std::max(widest, metrics->horizontalAdvance(text) + (column == badgeColumn ? 10 : 0));
  }
  // The title as the header's style lays it out (its font, margins and frame).
  const QString title = source_->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
  const int titled = title.isEmpty() ? 0 : table_->horizontalHeader()->sectionSizeHint(column) + 4;
  const int cellMargin = table_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table_) + 1;
  return std::max(widest + 2 * cellMargin + 8, titled);
}

void NetConsoleWindow::fitColumns() {
  auto* header = table_->horizontalHeader();
  int fixed = 0;
  for (int c : {badgeColumn, methodColumn, kindColumn, bytesColumn, timeColumn}) {
    const int width = columnWidth(c);
    if (header->sectionSize(c) != width) header->resizeSection(c, width);
    fixed += width;
  }
  // What is left goes to the path and the host. Both whole when they fit; else the path keeps at least 60% of the
  // room (less when its texts are shorter), and the host, cut in the middle, the rest, never under 80.
  const int room = std::max(0, table_->viewport()->width() - fixed);
  const int path = columnWidth(pathColumn);
  const int host = columnWidth(hostColumn);
  int hostWidth = host;
  if (path + host > room) hostWidth = std::max(80, room - std::max(std::min(path, room * 3 / 5), room - host));
  if (header->sectionSize(hostColumn) != hostWidth) header->resizeSection(hostColumn, hostWidth);
}

void NetConsoleWindow::renderLog() {
  // The whole log, then the rule; the selection is kept by id across the rebuild.
  applyingRows_ = true;
  static_cast<NetConsoleTable*>(table_)->forgetPaintedRows();
  source_->setEntries(model_.allEntries());
  showSelection();
  applyingRows_ = false;
  active_->setText(QString::number(model_.activeCount()));
  completed_->setText(QString::number(model_.completedCount()));
  errors_->setText(QString::number(model_.errorsCount()));
}

void NetConsoleWindow::showSelection() {
  const auto selected = model_.selection.peek();
  auto* selection = table_->selectionModel();
  if (selected) {
    for (int row = 0; row < proxy_->rowCount(); ++row) {
      const QModelIndex index = proxy_->index(row, 0);
      if (index.data(Qt::UserRole).toUuid() == *selected) {
        if (selection->currentIndex().row() != row || !selection->isRowSelected(row)) {
          selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        }
        return;
      }
    }
  }
  selection->clear();
}

void NetConsoleWindow::renderDetail() {
  clearLayout(detail_);
  const auto entry = model_.selectedEntry();
  if (!entry) {
    detail_->addStretch(1);
    QLabel* none = makeLabel(tr("Select a request"), AppFont::body(), ColorRole::secondaryText, detailHost_);
    none->setObjectName(QStringLiteral("net-console-no-selection"));
    none->setAlignment(Qt::AlignCenter);
    detail_->addWidget(none);
    detail_->addStretch(1);
    return;
  }
  auto* head = new QWidget(detailHost_);
  auto* headRow = new QHBoxLayout(head);
  headRow->setContentsMargins(Metrics::noMargins);
  headRow->addWidget(makeBadge(statusBadge(*entry), head));
  headRow->addWidget(makeLabel(qs(entry->method), semibold(mono(AppFont::body())), std::nullopt, head));
  headRow->addStretch(1);
  headRow->addWidget(makeLabel(qs(requestDurationText(*entry, now_())), mono(AppFont::caption()),
                               ColorRole::secondaryText, head));
  head->setObjectName(QStringLiteral("net-console-detail-header"));
  detail_->addWidget(head);
  auto field = [&](const char* label, const std::string& value) {
    detail_->addWidget(makeFieldColumn(QString::fromLatin1(label), qs(value), detailHost_));
  };
  field("URL", entry->url);
  field("Host", entry->host);
  field("Path", entry->path);
  if (entry->query) field("Query", *entry->query);
  field("Kind", std::string(NetInspector::rawValue(entry->kind)));
  if (entry->note) field("Note", *entry->note);
  field("Started", standardDescription(entry->startedAt));
  if (entry->status) field("Status", std::to_string(*entry->status));
  field("Request", formatNetBytes(entry->requestBytes));
  field("Response", formatNetBytes(entry->responseBytes));
  if (entry->error) field("Error", *entry->error);
  detail_->addStretch(1);
}

}  // namespace orvek
