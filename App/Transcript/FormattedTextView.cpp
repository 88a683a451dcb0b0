#include "App/Transcript/FormattedTextView.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QScopedValueRollback>
#include <QtCore/QVariant>
#include <QtGui/QMouseEvent>
#include <QtGui/QResizeEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <optional>
#include <utility>

#include "App/Look/Colors.h"
#include "App/Look/Metrics.h"
#include "App/Networking/ReevalCounters.h"
#include "App/Transcript/BoundedText.h"
#include "App/Transcript/CopyButton.h"
#include "App/Markdown/MarkdownBlock.h"
#include "App/Markdown/MarkdownCaches.h"
#include "App/Transcript/MarkdownTableView.h"
#include "App/Transcript/PieceColumnLayout.h"
#include "App/Transcript/SelectableTextFragment.h"
#include "App/Transcript/SelectableTextView.h"
#include "App/Transcript/TextLayoutsAhead.h"
#include "Platform/MainQueue.h"
#include "Platform/Text.h"
#include "Platform/Widgets/ObservationWidgets.h"
#include "Platform/Widgets/WidgetDisposal.h"
#include "Platform/Widgets/Desktop.h"

namespace orvek {

namespace {

QVBoxLayout* stack(QWidget* w, int spacing) {
  auto* layout = new QVBoxLayout(w);
  layout->setContentsMargins(Metrics::noMargins);
  layout->setSpacing(spacing);
  return layout;
}

// The rows of a list, `rowGap` apart: each row a marker at its top left corner as wide as its text, and the item's
// text beside it (`markerGap` on) filling the rest of the width, the row as tall as the taller. Markers and texts are
// children of the list itself, so a row costs no widget and no layout of its own; their order among the list's
// children is the rows' order, marker first (the order a selection reads them in).
class ListRowsLayout : public QLayout {
 public:
  ListRowsLayout(QWidget* parent, int rowGap, int markerGap) : QLayout(parent), rowGap_(rowGap), markerGap_(markerGap) {
    setContentsMargins(Metrics::noMargins);
  }
  ~ListRowsLayout() override {
    for (Row& row : rows_) {
      delete row.marker;
      delete row.text;
    }
  }

  // A row of a marker and the item beside it; without a marker, an item that draws its own.
  void addRow(QWidget* marker, QWidget* text) {
    if (marker) addChildWidget(marker);
    addChildWidget(text);
    rows_.push_back(Row{marker ? new QWidgetItemV2(marker) : nullptr, new QWidgetItemV2(text)});
    invalidate();
  }
  int rowCount() const { return static_cast<int>(rows_.size()); }
  // The last row's text (none without rows).
  QWidget* lastRowText() const { return rows_.empty() ? nullptr : rows_.back().text->widget(); }
  // Takes the last row out and returns its marker and text, which are left to the caller.
  std::pair<QWidget*, QWidget*> takeLastRow() {
    Row row = rows_.back();
    rows_.pop_back();
    std::pair<QWidget*, QWidget*> widgets{row.marker ? row.marker->widget() : nullptr, row.text->widget()};
    delete row.marker;
    delete row.text;
    invalidate();
    return widgets;
  }

  void addItem(QLayoutItem* item) override {
    // Rows come in through addRow; anything else stands in a row of its own, with no marker.
    rows_.push_back(Row{nullptr, item});
    invalidate();
  }
  int count() const override { return static_cast<int>(rows_.size()) * 2; }
  QLayoutItem* itemAt(int index) const override {
    if (index < 0 || index >= count()) return nullptr;
    const Row& row = rows_[static_cast<std::size_t>(index / 2)];
    QLayoutItem* item = index % 2 == 0 ? row.marker : row.text;
    // A row without a marker answers its text at both places: an empty place would end the walk of the items.
    return item ? item : row.text;
  }
  QLayoutItem* takeAt(int index) override {
    if (index < 0 || index >= count()) return nullptr;
    // A widget of a row went (a child deleted): the row goes, and the other widget is no longer placed.
    Row row = rows_[static_cast<std::size_t>(index / 2)];
    rows_.erase(rows_.begin() + index / 2);
    QLayoutItem* taken = index % 2 == 0 && row.marker ? row.marker : row.text;
    delete (taken == row.marker ? row.text : row.marker);
    invalidate();
    return taken;
  }
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    if (const auto known = heights_.at(width)) return *known;
    int height = 0;
    for (std::size_t i = 0; i < rows_.size(); ++i) height += (i ? rowGap_ : 0) + rowHeight(rows_[i], width);
    return heights_.remember(width, height);
  }
  int minimumHeightForWidth(int width) const override { return heightForWidth(width); }
  void invalidate() override {
    heights_.clear();
    QLayout::invalidate();
  }
  QSize sizeHint() const override { return span([](QLayoutItem* item) { return item->sizeHint(); }); }
  QSize minimumSize() const override { return span([](QLayoutItem* item) { return item->minimumSize(); }); }
  void setGeometry(const QRect& rect) override {
    QLayout::setGeometry(rect);
    int y = rect.y();
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      const Row& row = rows_[i];
      y += i ? rowGap_ : 0;
      const int markerWidth = this->markerWidth(row);
      const int textWidth = std::max(0, rect.width() - markerWidth);
      const int height = rowHeight(row, rect.width());
      if (row.marker) row.marker->setGeometry(QRect(rect.x(), y, row.marker->sizeHint().width(), row.marker->sizeHint().height()));
      row.text->setGeometry(QRect(rect.x() + markerWidth, y, textWidth, height));
      y += height;
    }
  }

 private:
  struct Row {
    QLayoutItem* marker = nullptr;
    QLayoutItem* text = nullptr;
  };
  // The marker's width and the gap after it.
  int markerWidth(const Row& row) const { return row.marker ? row.marker->sizeHint().width() + markerGap_ : 0; }
  int rowHeight(const Row& row, int width) const {
    const int textWidth = std::max(0, width - markerWidth(row));
    const int text = row.text->hasHeightForWidth() ? row.text->heightForWidth(textWidth) : row.text->sizeHint().height();
    return std::max(row.marker ? row.marker->sizeHint().height() : 0, text);
  }
  // The widest row and the rows' heights stacked, from each item's `size`.
  template <class Size>
  QSize span(Size size) const {
    int width = 0, height = 0;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      const Row& row = rows_[i];
      const QSize text = size(row.text);
      const int marker = row.marker ? size(row.marker).width() + markerGap_ : 0;
      width = std::max(width, marker + text.width());
      height += (i ? rowGap_ : 0) + std::max(row.marker ? size(row.marker).height() : 0, text.height());
    }
    return QSize(width, height);
  }

  int rowGap_;
  int markerGap_;
  std::vector<Row> rows_;
  mutable RecentHeights heights_;
};

// Pieces per group of the text's column, and the gap between two pieces (and two groups).
constexpr std::size_t kPiecesPerGroup = 32;
constexpr int kPieceGap = 4;

// Takes `widget` out of `layout`, looking from the end (where the pieces that change are).
void takeWidgetFromEnd(QLayout* layout, QWidget* widget) {
  for (int i = layout->count() - 1; i >= 0; --i) {
    if (layout->itemAt(i)->widget() == widget) {
      delete layout->takeAt(i);
      return;
    }
  }
}

// A fenced code block: its lines in pieces (ChunkedText) on the palette's alternate base in a rounded rectangle,
// painted by the block itself (no frame widget around the pieces, and no style sheet, whose per-widget style costs
// more than the block itself).
class CodeBlockFrame : public ChunkedText {
 public:
  CodeBlockFrame(const std::string& code, QWidget* parent, std::optional<QDeadlineTimer> until)
      : ChunkedText(code, AppFont::points(13).monospaced(), parent, until) {
    setObjectName("markdown-code-block");
    layout()->setContentsMargins(Metrics::compact, Metrics::compact, Metrics::compact, Metrics::compact);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 6, 6);
    painter.fillPath(path, palette().color(QPalette::AlternateBase));
  }
};

// A quote: its text beside a bar in the body text's colour at 0.4, the bar painted by the box itself (a widget of its
// own for it, and a row layout, cost more than the quote's text).
class QuoteBox : public QWidget {
 public:
  static constexpr int kBarWidth = 3;

  explicit QuoteBox(QWidget* parent) : QWidget(parent) {
    setObjectName("markdown-blockquote");
    layout_ = new PieceColumnLayout(this, 0);
    placeText();
  }
  void setText(QWidget* text) { layout_->addWidget(text); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    QColor bar = color(ColorRole::primaryText, palette());
    bar.setAlphaF(bar.alphaF() * 0.4f);
    const int x = isRightToLeft() ? width() - kBarWidth : 0;
    painter.fillRect(QRect(x, 0, kBarWidth, height()), bar);
  }
  void changeEvent(QEvent* event) override {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LayoutDirectionChange) placeText();
  }

 private:
  // The text stands beside the bar, on the side the reading starts from.
  void placeText() {
    const int beside = kBarWidth + Metrics::compact;
    layout_->setContentsMargins(isRightToLeft() ? 0 : beside, 0, isRightToLeft() ? beside : 0, 0);
  }

  PieceColumnLayout* layout_;
};

// A bar in the body text's colour at `opacity` (a rule).
RoleFill* filledBar(QWidget* parent, double opacity) { return new RoleFill(ColorRole::primaryText, opacity, parent); }

double headingPoints(int level) {
  switch (level) {
    case 1: return 22;
    case 2: return 19;
    case 3: return 17;
    default: return 16;
  }
}

// The deadline of the work ahead in force (FormattedTextView::BuildDeadline); none: renders make every piece.
std::optional<QDeadlineTimer>& buildDeadline() {
  static std::optional<QDeadlineTimer> deadline;
  return deadline;
}

// What stands in a text's column for a piece that a render under a deadline left to a later one.
QWidget* unbuiltStandIn(QWidget* parent) {
  auto* standIn = new QWidget(parent);
  standIn->setObjectName("formatted-text-unbuilt");
  return standIn;
}

// A widget with a layout of its own, made in a column and not placed yet, takes the column's width, which its
// column's layout gives it once shown: shown at the size a new widget has (100 wide), its layout would lay its text
// out at that width first, then again at the column's.
void takeColumnWidth(QWidget* widget, const QWidget* column) {
  if (!widget->layout() || widget->testAttribute(Qt::WA_Resized) || !column->testAttribute(Qt::WA_Resized)) return;
  const QMargins margins = column->layout() ? column->layout()->contentsMargins() : QMargins();
  widget->resize(std::max(column->width() - margins.left() - margins.right(), 1), widget->height());
}

}  // namespace

FormattedTextView::FormattedTextView(std::string text, std::optional<std::string> cacheKey, AppFont bodyFont,
                                     MarkdownCaches& caches, QWidget* parent, ReevalCounters* counters,
                                     std::shared_ptr<TextLayoutsAhead> layoutsAhead)
    : QWidget(parent),
      text_(std::move(text)),
      cacheKey_(std::move(cacheKey)),
      bodyFont_(std::move(bodyFont)),
      caches_(caches),
      counters_(counters),
      layoutsAhead_(std::move(layoutsAhead)) {
  setObjectName("formatted-text");
  // Its pieces stack from the top: growing (a streamed reply's tail) exposes only the strip it grew by.
  setAttribute(Qt::WA_StaticContents);
  contentLayout_ = new PieceColumnLayout(this, kPieceGap);
  // The view draws nothing of its own: the pieces a render changes ask for their own paint, so a render does not
  // paint the whole view again (a streamed reply would repaint every paragraph above its tail on each update).
  // A render that the renderer runs again by itself (something the text draws from landed, its parse) keeps to the
  // landing budget of an owner that gives one; the first render runs before the renderer is kept.
  renderer_ = platform::observeRendering(static_cast<QObject*>(this), [this] {
    if (renderer_ && !askedRender_) {
      renderLanded();
    } else {
      render();
    }
  });
}

FormattedTextView* makeFormattedText(std::string text, std::optional<std::string> cacheKey, MarkdownCaches& caches,
                                     AppFont bodyFont, QWidget* parent, ReevalCounters* counters,
                                     std::function<void(const QUrl&)> openURL) {
  auto* view = new FormattedTextView(std::move(text), std::move(cacheKey), std::move(bodyFont), caches, parent,
                                     counters);
  view->setTypeScale(1.0);
  auto open = [openURL = std::move(openURL), guarded = QPointer<FormattedTextView>(view)](const QUrl& url) {
    if (!ChatLink::mayLeaveApp(url)) return;
    if (openURL) {
      openURL(url);
    } else {
      platform::openOrExplain(url, "the link", guarded.data());
    }
  };
  QObject::connect(view, &FormattedTextView::linkActivated, view, [open](const QString& url) { open(QUrl(url)); });
  ChatLinkContext links;
  links.openURL = open;
  view->setLinkContext(std::move(links));
  return view;
}

void FormattedTextView::setTypeScale(double scale) {
  if (scale == typeScale_) return;
  typeScale_ = scale;
  renderFull();
}

void FormattedTextView::setText(std::string text, std::optional<std::string> cacheKey) {
  Wanted wanted{std::move(text), std::move(cacheKey)};
  if (waiting_ && *waiting_ == wanted) return;
  if (wanted.text == text_ && wanted.cacheKey == cacheKey_) {
    // Back to the text drawn: nothing to wait for.
    waiting_.reset();
    return;
  }
  if (isParsed(wanted)) {
    waiting_.reset();
    adopt(std::move(wanted));
  } else {
    // Drawn once its parse lands (the render asks for it); until then the view keeps what it draws.
    waiting_ = std::move(wanted);
  }
  // Rendered inside tracking, so a repair asked for by the new text draws it when it lands.
  if (renderer_) {
    const QScopedValueRollback asked(askedRender_, true);
    renderer_->renderNow();
  } else {
    render();
  }
}

bool FormattedTextView::isParsed(const Wanted& wanted) const {
  const auto found = caches_.blocks.segmentStore.value(MarkdownCaches::topKey(wanted.text, wanted.cacheKey));
  return found && *found;
}

bool FormattedTextView::askParse(const Wanted& wanted) {
  const std::string key = MarkdownCaches::topKey(wanted.text, wanted.cacheKey);
  auto warm = [&caches = caches_, text = wanted.text, cacheKey = wanted.cacheKey] {
    caches.prewarm(text, cacheKey ? std::optional<std::string_view>(*cacheKey) : std::nullopt);
  };
  if (!caches_.repair.enqueue(key, std::move(warm))) return false;
  caches_.repair.tokens().observe(key);
  return true;
}

void FormattedTextView::adopt(Wanted wanted) {
  // Whether the new text starts with the text drawn (over every text taken since the last render).
  const bool grewFromDrawn =
      wanted.text.size() >= text_.size() && std::string_view(wanted.text).substr(0, text_.size()) == text_;
  grew_ = grewFromDrawn && (!adoptedSinceRender_ || grew_);
  adoptedSinceRender_ = true;
  text_ = std::move(wanted.text);
  cacheKey_ = std::move(wanted.cacheKey);
}

bool FormattedTextView::keepsDrawnWhileParsing() {
  if (!waiting_) return false;
  if (isParsed(*waiting_)) {
    adopt(std::move(*waiting_));
    waiting_.reset();
    asked_.reset();
    return false;
  }
  // The text asked for before landed: it is newer than the one drawn.
  bool drawsNewer = false;
  if (asked_ && isParsed(*asked_)) {
    adopt(std::move(*asked_));
    asked_.reset();
    drawsNewer = true;
  }
  // A request still queued stays the one asked for (this render depends on it again); a refused one landed and its
  // parse was dropped since.
  if (asked_ && !askParse(*asked_)) asked_.reset();
  if (!asked_) {
    if (askParse(*waiting_)) {
      asked_ = waiting_;
    } else {
      // Its parse landed moments ago and was dropped: the text is drawn from what the caches hold.
      adopt(std::move(*waiting_));
      waiting_.reset();
      return false;
    }
  }
  // With nothing drawn (a full render) the drawn text is drawn again.
  return !drawsNewer && !pieces_.empty();
}

std::string FormattedTextView::topKey() const { return MarkdownCaches::topKey(text_, cacheKey_); }

void FormattedTextView::requestRepair() {
  ++repairRequests_;
  // The pieces of one render that miss their parses ask for the same text's parse: once is enough (each ask copies
  // the whole text).
  if (rendering_ && std::exchange(repairAskedInRender_, true)) return;
  askParse({text_, cacheKey_});
}

void FormattedTextView::setImageInputs(MarkdownImageInputs inputs) {
  imageInputs_ = std::move(inputs);
  // Only images read the inputs: a text that draws none keeps its widgets (the next image drawn reads them).
  const bool drawsImage = std::any_of(pieces_.begin(), pieces_.end(), [](const Piece& p) {
    return p.kind == Piece::Kind::block && p.block->kind == MarkdownBlock::Kind::image;
  });
  if (drawsImage) renderFull();
}

bool FormattedTextView::Piece::drawsSameAs(const Piece& other) const {
  if (kind != other.kind) return false;
  switch (kind) {
    case Kind::code:
    case Kind::proseText:
    case Kind::wholeText:
      return *text == *other.text;
    case Kind::block:
      return *block == *other.block;
  }
  return false;
}

void FormattedTextView::renderFull() {
  pieces_.clear();
  segments_ = nullptr;
  while (QLayoutItem* item = contentLayout_->takeAt(0)) delete item;
  for (QWidget* group : groups_) {
    platform::discardLater(group);
  }
  groups_.clear();
  render();
}

FormattedTextView::BuildDeadline::BuildDeadline(QDeadlineTimer deadline) : outer_(buildDeadline()) {
  platform::assertMainThread();
  buildDeadline() = deadline;
}

FormattedTextView::BuildDeadline::~BuildDeadline() { buildDeadline() = outer_; }

void FormattedTextView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (event->oldSize().width() == width()) return;
  // Sent before the view's pieces are shown the first time: those not placed yet take the width they will be
  // placed at, so that showing them does not lay their text out at another width first.
  for (std::size_t i = 0; i < pieces_.size(); ++i) {
    if (i % kPiecesPerGroup == 0) takeColumnWidth(groups_[i / kPiecesPerGroup], this);
    if (pieces_[i].widget) takeColumnWidth(pieces_[i].widget, groups_[i / kPiecesPerGroup]);
  }
}

std::size_t FormattedTextView::discardLastPieces() {
  if (groups_.empty()) return 0;
  QWidget* group = groups_.back();
  std::size_t widgets = 1;
  if (pieces_.size() > (groups_.size() - 1) * kPiecesPerGroup) {
    // The last group's last piece, with what it holds (a long list's rows, a table's cells).
    if (QWidget* piece = std::exchange(pieces_.back().widget, nullptr)) {
      widgets += static_cast<std::size_t>(piece->findChildren<QWidget*>().size());
      takeWidgetFromEnd(group->layout(), piece);
      platform::discardLater(piece);
    }
    pieces_.pop_back();
  } else {
    // A group left without pieces.
    groups_.pop_back();
    takeWidgetFromEnd(contentLayout_, group);
    platform::discardLater(group);
  }
  // A render that comes still makes the whole text.
  ++unbuilt_;
  return widgets;
}

bool FormattedTextView::buildUnbuiltPieces() {
  // The pieces before the first stand-in are kept as they are; the stand-ins are made in their places.
  if (unbuilt_ > 0) render();
  return unbuilt_ == 0;
}

namespace {

// The dynamic property of a widget whose texts' landing renders keep to a budget (its FormattedTextLandingBudget).
constexpr const char* kLandingBudgetProperty = "orvek.formattedTextLandingBudget";

}  // namespace

// While a render of a shown view runs: the layouts that the widgets it shows would have laid out again one show at a
// time. Qt activates the layout of every shown ancestor of a widget it shows, so a render that shows a hundred pieces
// (or a long list's rows) would lay out the view, the row around it and the window a hundred times; held, they are
// laid out once as the render ends, the innermost first, as the last show would have left them. Nothing is painted
// in between. The layout a widget is shown into still places it as it is shown (its group of pieces, its list), so
// that it is first given its column's width. Main thread; a render within another's leaves the layouts the outer one
// holds to it.
class FormattedTextView::ShownLayoutsHold {
 public:
  explicit ShownLayoutsHold(QWidget* view) : view_(view) {
    if (!view->isVisible()) return;
    for (QWidget* w = view; w; w = w->parentWidget()) {
      hold(w);
      if (w->isWindow()) break;
    }
  }
  ~ShownLayoutsHold() {
    if (held_.empty()) return;
    for (const Held& h : held_) {
      if (!h.widget || !h.widget->layout()) continue;
      QLayout* layout = h.widget->layout();
      layout->setEnabled(true);
      // A held layout leaves a resize of its widget alone: laid out again whole if its widget was resized meanwhile.
      const QRect area = h.widget->testAttribute(Qt::WA_LayoutOnEntireRect) ? h.widget->rect() : h.widget->contentsRect();
      if (layout->geometry() != area) layout->invalidate();
    }
    std::stable_sort(held_.begin(), held_.end(), [](const Held& a, const Held& b) { return a.depth > b.depth; });
    for (const Held& h : held_) {
      if (h.widget && h.widget->layout() && h.widget->isVisible()) h.widget->layout()->activate();
    }
  }
  ShownLayoutsHold(const ShownLayoutsHold&) = delete;
  ShownLayoutsHold& operator=(const ShownLayoutsHold&) = delete;

  // Shows `widget` in `parent` (shown): the layouts between its parent and the view are held until the render ends;
  // the one it is shown into places it first, held or not, unless `placedLater` (a stand-in, with nothing to lay
  // out): then that one is held too, and places it with the others as the render ends.
  void showInto(QWidget* parent, QWidget* widget, bool placedLater) {
    for (QWidget* w = parent->parentWidget(); w && w != view_; w = w->parentWidget()) hold(w);
    if (placedLater) {
      hold(parent);
      widget->setVisible(true);
      return;
    }
    QLayout* into = parent->layout();
    const bool held = into && !into->isEnabled() &&
                      std::any_of(held_.begin(), held_.end(), [parent](const Held& h) { return h.widget == parent; });
    if (held) into->setEnabled(true);
    widget->setVisible(true);
    if (held) into->setEnabled(false);
  }

 private:
  void hold(QWidget* widget) {
    QLayout* layout = widget->layout();
    if (!layout || !layout->isEnabled()) return;
    layout->setEnabled(false);
    int depth = 0;
    for (const QWidget* w = widget; w && !w->isWindow(); w = w->parentWidget()) ++depth;
    held_.push_back({widget, depth});
  }

  struct Held {
    QPointer<QWidget> widget;
    int depth = 0;
  };
  const QWidget* view_;
  std::vector<Held> held_;
};

// A widget added to a shown parent is shown by Qt only on a later turn of the event queue, and until then its
// parent's layout leaves it out: the row would be measured, placed and painted without it. This shows it now, as
// that later turn would (a widget hidden on purpose stays hidden). `standIn`: a piece left to a later render, placed
// as the render in progress ends.
void FormattedTextView::showAddedToShownParent(QWidget* widget, bool standIn) {
  if (!widget || widget->isVisible()) return;
  if (widget->isHidden() && widget->testAttribute(Qt::WA_WState_ExplicitShowHide)) return;
  QWidget* parent = widget->parentWidget();
  if (!parent || !parent->isVisible()) return;
  if (shownLayoutsHold_) {
    shownLayoutsHold_->showInto(parent, widget, standIn);
  } else {
    widget->setVisible(true);
  }
}

void FormattedTextView::setLandingBudget(QWidget* owner, FormattedTextLandingBudget* budget) {
  owner->setProperty(kLandingBudgetProperty, QVariant::fromValue<QObject*>(budget));
}

void FormattedTextView::renderLanded() {
  FormattedTextLandingBudget* budget = nullptr;
  if (!buildDeadline()) {
    for (const QWidget* w = parentWidget(); w && !budget; w = w->isWindow() ? nullptr : w->parentWidget()) {
      const QVariant value = w->property(kLandingBudgetProperty);
      if (value.isValid()) budget = qobject_cast<FormattedTextLandingBudget*>(value.value<QObject*>());
    }
  }
  if (!budget || !budget->left) {
    render();
    return;
  }
  QElapsedTimer took;
  took.start();
  {
    const std::chrono::nanoseconds left = std::max(budget->left(), std::chrono::nanoseconds(0));
    const BuildDeadline deadline{QDeadlineTimer(left, Qt::PreciseTimer)};
    render();
  }
  if (budget->spent) budget->spent(std::chrono::nanoseconds(took.nsecsElapsed()));
}

void FormattedTextView::render() {
  platform::assertMainThread();
  if (counters_) counters_->bump("FormattedText");
  if (keepsDrawnWhileParsing()) return;
  ShownLayoutsHold hold(this);
  const QScopedValueRollback holding(shownLayoutsHold_, &hold);
  const QScopedValueRollback rendering(rendering_, true);
  const QScopedValueRollback asked(repairAskedInRender_, false);
  adoptedSinceRender_ = false;
  ++renders_;
  std::size_t kept = 0;
  std::vector<Piece> next = planPieces(kept);
  // Past the first change, in a text that grew, each piece at a place the shown text also had keeps its widget when
  // it draws the same (a link definition that arrives late changes the blocks that use it, not the ones between
  // them); from the first change on, a list or
  // paragraph that grew is drawn into its widget, and any other piece gets a new widget at that place. Pieces are
  // stacked in groups of a fixed count: a group whose pieces all stayed keeps its measured height, so a growing text
  // costs the layouts above its tail a walk over the groups, not over every piece.
  std::vector<std::size_t> added;
  // Under the deadline of work ahead, the pieces past it are stand-ins (incomplete, so the next render makes them).
  const std::optional<QDeadlineTimer> deadline = buildDeadline();
  bool madeOne = false;
  unbuilt_ = 0;
  const int columnWidth = deadline && isVisible() && !groups_.empty() && groups_.front()->isVisible()
                              ? groups_.front()->width()
                              : 0;
  const auto make = [&](Piece& piece, QWidget* group) {
    if (madeOne && deadline && deadline->hasExpired()) {
      piece.widget = unbuiltStandIn(group);
      piece.complete = false;
      piece.standIn = true;
      ++unbuilt_;
      return;
    }
    madeOne = true;
    const int requestsBefore = repairRequests_;
    listRowsLeft_ = false;
    piece.widget = buildPiece(piece, group);
    takeColumnWidth(piece.widget, group);
    piece.complete = repairRequests_ == requestsBefore;
    if (std::exchange(listRowsLeft_, false) && piece.kind == Piece::Kind::block) {
      // A long list made in part: a later render goes on with its rows.
      piece.rowsLeft = true;
      piece.complete = false;
      ++unbuilt_;
    }
    if (auto* chunked = piece.kind != Piece::Kind::block ? qobject_cast<ChunkedText*>(piece.widget) : nullptr;
        chunked && chunked->piecesLeft() > 0) {
      // A long plain text or code block made in part: a later render goes on with its lines.
      piece.rowsLeft = true;
      piece.complete = false;
      ++unbuilt_;
    }
    // Under a deadline the piece's text is laid out now, so that the time it takes counts against the deadline
    // (the layout is kept for the show and the measure that follow): at the width the text's column has when the
    // text is shown already, else at its natural width.
    if (deadline) {
      if (columnWidth > 0 && piece.widget->hasHeightForWidth()) {
        (void)piece.widget->heightForWidth(columnWidth);
      } else {
        (void)piece.widget->sizeHint();
      }
    }
  };
  const std::size_t common = std::min(next.size(), pieces_.size());
  const bool grew = grew_;
  grew_ = false;
  for (std::size_t i = kept; i < common; ++i) {
    Piece& shown = pieces_[i];
    if (grew && shown.complete && next[i].drawsSameAs(shown)) {
      next[i].widget = shown.widget;
      next[i].complete = true;
      continue;
    }
    if ((grew || i == kept) &&
        (regrowList(shown, next[i]) || regrowParagraph(shown, next[i]) || regrowTable(shown, next[i]))) {
      continue;
    }
    if (shown.rowsLeft && next[i].drawsSameAs(shown)) {
      next[i].widget = shown.widget;
      if (madeOne && deadline && deadline->hasExpired()) {
        // Still past the deadline: the rest of its rows wait for a later render.
        next[i].rowsLeft = true;
        ++unbuilt_;
        continue;
      }
      madeOne = true;
      if (next[i].kind != Piece::Kind::block) {
        // A plain text or code block: its next lines, each laid out at the width its text is shown at (at its
        // natural width in a view not shown yet) under the deadline, as a piece made under it is.
        auto* chunked = static_cast<ChunkedText*>(shown.widget);
        const std::size_t from = chunked->pieces().size();
        std::optional<int> layOutAt;
        if (deadline) {
          const QMargins margins = chunked->layout()->contentsMargins();
          layOutAt = columnWidth > 0 ? std::max(chunked->width() - margins.left() - margins.right(), 1) : 0;
        }
        next[i].rowsLeft = chunked->addPieces(deadline, layOutAt) > 0;
        for (std::size_t k = from; k < chunked->pieces().size(); ++k) {
          SelectableTextView* line = chunked->pieces()[k];
          if (next[i].kind == Piece::Kind::code && layoutsAhead_) line->setLayoutsAhead(layoutsAhead_, TextLayoutsAhead::code);
          showAddedToShownParent(line);
        }
        // Plain text stands in for a parse still to come; code is complete once all its lines are made.
        next[i].complete = next[i].kind == Piece::Kind::code && !next[i].rowsLeft;
        if (next[i].rowsLeft) ++unbuilt_;
        continue;
      }
      auto* rows = static_cast<ListRowsLayout*>(shown.widget->layout());
      const int requestsBefore = repairRequests_;
      next[i].rowsLeft = addListRows(shown.widget, *next[i].block, *next[i].blocksKey, next[i].index,
                                     static_cast<std::size_t>(rows->rowCount())) < next[i].block->items.size();
      next[i].complete = !next[i].rowsLeft && repairRequests_ == requestsBefore;
      if (next[i].rowsLeft) ++unbuilt_;
      continue;
    }
    if (shown.standIn && madeOne && deadline && deadline->hasExpired()) {
      // Still past the deadline: the stand-in stays for a later render.
      next[i].widget = shown.widget;
      next[i].standIn = true;
      ++unbuilt_;
      continue;
    }
    QWidget* group = groups_[i / kPiecesPerGroup];
    make(next[i], group);
    // In the shown widget's place among the group's children too: a selection reads the pieces in that order.
    next[i].widget->stackUnder(shown.widget);
    static_cast<PieceColumnLayout*>(group->layout())
        ->replaceAt(static_cast<int>(i % kPiecesPerGroup), next[i].widget, leadingGap(next[i]));
    platform::discardLater(shown.widget);
    added.push_back(i);
  }
  // The shown pieces past the new end go, and the groups left without pieces.
  const std::size_t groupsNeeded = (next.size() + kPiecesPerGroup - 1) / kPiecesPerGroup;
  for (std::size_t i = common; i < std::min(pieces_.size(), groupsNeeded * kPiecesPerGroup); ++i) {
    QWidget* old = pieces_[i].widget;
    takeWidgetFromEnd(groups_[i / kPiecesPerGroup]->layout(), old);
    platform::discardLater(old);
  }
  for (std::size_t g = groups_.size(); g > groupsNeeded; --g) {
    QWidget* old = groups_[g - 1];
    takeWidgetFromEnd(contentLayout_, old);
    platform::discardLater(old);
  }
  groups_.resize(std::min(groups_.size(), groupsNeeded));
  for (std::size_t i = common; i < next.size(); ++i) {
    const std::size_t g = i / kPiecesPerGroup;
    if (g == groups_.size()) {
      auto* group = new QWidget(this);
      group->setObjectName("formatted-text-group");
      group->setAttribute(Qt::WA_StaticContents);
      // Paragraphs, lists and quotes take the body font from their group, whatever font the view is given;
      // headings, code and tables set their own.
      setAppFont(group, bodyFont_);
      new PieceColumnLayout(group, kPieceGap);
      takeColumnWidth(group, this);
      contentLayout_->addWidget(group);
      groups_.push_back(group);
    }
    QWidget* group = groups_[g];
    make(next[i], group);
    static_cast<PieceColumnLayout*>(group->layout())->addPiece(next[i].widget, leadingGap(next[i]));
    added.push_back(i);
  }
  // What this render added counts in the layout at once (the text may be shown already).
  for (QWidget* group : groups_) showAddedToShownParent(group);
  for (std::size_t i : added) showAddedToShownParent(next[i].widget, next[i].standIn);
  // The pieces point into the parses just read, so only the newest parses are held.
  pieces_ = std::move(next);
  markGrowingTail();
}

void FormattedTextView::markGrowingTail() {
  // The last piece, and the last widget inside it down to its last line, is where a streamed text grows: as static
  // contents it exposes only the strip it grows by, so the scroll that follows the growth moves what it showed. Only
  // the tail is marked (every static widget of a window is walked on each resize of a widget that is not).
  std::vector<QPointer<QWidget>> tail;
  QWidget* widget = pieces_.empty() ? nullptr : pieces_.back().widget;
  while (widget) {
    tail.emplace_back(widget);
    QWidget* last = nullptr;
    for (QWidget* child : widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (!child->isHidden() && (!last || child->y() >= last->y())) last = child;
    }
    widget = last;
  }
  for (const QPointer<QWidget>& was : tail_) {
    if (was && std::find(tail.begin(), tail.end(), was) == tail.end()) was->setAttribute(Qt::WA_StaticContents, false);
  }
  for (const QPointer<QWidget>& now : tail) now->setAttribute(Qt::WA_StaticContents);
  tail_ = std::move(tail);
}

std::size_t FormattedTextView::addListRows(QWidget* box, const MarkdownBlock& b, const std::string& parentKey,
                                           std::int64_t j, std::size_t from) {
  const bool ordered = b.kind == MarkdownBlock::Kind::orderedList;
  auto* rows = static_cast<ListRowsLayout*>(box->layout());
  const std::optional<QDeadlineTimer> deadline = buildDeadline();
  ++listDepth_;
  const bool outermost = listDepth_ == 1;
  for (std::size_t k = from; k < b.items.size(); ++k) {
    if (outermost && deadline && k > from && deadline->hasExpired()) {
      --listDepth_;
      return k;
    }
    const QString joiner = k + 1 == b.items.size() ? QStringLiteral("\n\n") : QStringLiteral("\n");
    const std::int64_t id = j * 1000 + static_cast<std::int64_t>(k) + 1;
    QWidget* text = blockText(b.items[k], parentKey, id, joiner, TextLayoutsAhead::roleOf(b, id), box);
    // An item drawn in one piece draws its marker beside its text; a large one, cut into pieces, has a marker of
    // its own beside them.
    const QString drawnMarker = TextLayoutsAhead::markerOf(b, j, id);
    if (auto* piece = qobject_cast<SelectableTextView*>(text); piece && !drawnMarker.isEmpty()) {
      piece->setMarker(drawnMarker, ordered);
      rows->addRow(nullptr, piece);
      showAddedToShownParent(piece);
      if (outermost && deadline) (void)piece->sizeHint();
      continue;
    }
    const QString markerText = TextLayoutsAhead::listMarker(b, k);
    auto* marker = new SelectableTextView(box);
    marker->setObjectName("markdown-list-marker");
    marker->setWordWrap(false);
    marker->setText(markerText);
    if (ordered) setTextRole(marker, ColorRole::secondaryText);
    SelectableTextFragment::attach(marker, SelectableTextFragment::plain(markerText, QStringLiteral(" ")));
    // Before its item among the list's children: a selection reads the marker first.
    marker->stackUnder(text);
    rows->addRow(marker, text);
    showAddedToShownParent(marker);
    showAddedToShownParent(text);
    // Laid out now, so that the time it takes counts against the deadline.
    if (outermost && deadline) (void)text->sizeHint();
  }
  --listDepth_;
  return b.items.size();
}

bool FormattedTextView::regrowList(Piece& shown, Piece& next) {
  using Kind = MarkdownBlock::Kind;
  if (shown.kind != Piece::Kind::block || next.kind != Piece::Kind::block || !shown.complete) return false;
  const MarkdownBlock& was = *shown.block;
  const MarkdownBlock& now = *next.block;
  if (was.kind != now.kind || (was.kind != Kind::bulletList && was.kind != Kind::orderedList)) return false;
  std::size_t same = 0;
  while (same < was.items.size() && same < now.items.size() && was.items[same] == now.items[same]) ++same;
  QWidget* box = shown.widget;
  // Only the last item changed (the open tail of a streamed reply): its piece takes the grown text.
  if (same + 1 >= was.items.size() && now.items.size() == was.items.size() && regrowLastItem(box, shown, next)) {
    next.widget = box;
    next.complete = true;
    return true;
  }
  // The last row shown is drawn again: its joiner ends the list, and the item may still be growing.
  const std::size_t keep = std::min(same, was.items.size() - 1);
  if (keep == 0) return false;
  auto* rows = static_cast<ListRowsLayout*>(box->layout());
  while (rows->rowCount() > static_cast<int>(keep)) {
    const auto [marker, text] = rows->takeLastRow();
    for (QWidget* gone : {marker, text}) {
      if (!gone) continue;
      platform::discardLater(gone);
    }
  }
  const int requestsBefore = repairRequests_;
  next.rowsLeft = addListRows(box, now, *next.blocksKey, next.index, keep) < now.items.size();
  next.widget = box;
  next.complete = repairRequests_ == requestsBefore && !next.rowsLeft;
  if (next.rowsLeft) ++unbuilt_;
  return true;
}

bool FormattedTextView::regrowLastItem(QWidget* box, const Piece& shown, const Piece& next) {
  const MarkdownBlock& was = *shown.block;
  const MarkdownBlock& now = *next.block;
  auto* rows = static_cast<ListRowsLayout*>(box->layout());
  if (shown.index != next.index || now.items.empty() || rows->rowCount() != static_cast<int>(now.items.size())) {
    return false;
  }
  // The item drawn in one piece, as it stays, beside the same marker, in the same kind of piece.
  auto* piece = qobject_cast<SelectableTextView*>(rows->lastRowText());
  const std::size_t k = now.items.size() - 1;
  const std::int64_t id = next.index * 1000 + static_cast<std::int64_t>(k) + 1;
  const auto chunks = TextLayoutBudget::chunks(now.items[k], id);
  if (!piece || chunks.size() != 1 || chunks[0].first != id ||
      TextLayoutsAhead::markerOf(was, next.index, id) != TextLayoutsAhead::markerOf(now, next.index, id) ||
      TextLayoutsAhead::listMarker(was, k) != TextLayoutsAhead::listMarker(now, k) ||
      TextLayoutsAhead::roleOf(was, id) != TextLayoutsAhead::roleOf(now, id)) {
    return false;
  }
  return showGrownText(piece, *next.blocksKey, id, now.items[k]);
}

bool FormattedTextView::showGrownText(SelectableTextView* piece, const std::string& blocksKey, std::int64_t id,
                                      const std::string& text) {
  const auto cached = caches_.inlineCache.cache.value(MarkdownCaches::inlineKey(blocksKey, id, text));
  if (!cached || !*cached) return false;
  showAttributedText(piece, **cached, QStringLiteral("\n\n"));
  // The grown text counts in the layouts above at once, as a widget added to a shown parent does.
  for (QWidget* w = piece->parentWidget(); w && w->isVisible(); w = w->isWindow() ? nullptr : w->parentWidget()) {
    if (QLayout* layout = w->layout()) layout->activate();
  }
  return true;
}

bool FormattedTextView::regrowParagraph(Piece& shown, Piece& next) {
  using Kind = MarkdownBlock::Kind;
  if (shown.kind != Piece::Kind::block || next.kind != Piece::Kind::block || !shown.complete) return false;
  const MarkdownBlock& was = *shown.block;
  const MarkdownBlock& now = *next.block;
  if (was.kind != Kind::paragraph || now.kind != Kind::paragraph || shown.index != next.index) return false;
  auto* piece = qobject_cast<SelectableTextView*>(shown.widget);
  if (!piece) return false;
  // Both texts are drawn in one piece (a longer one is cut into pieces).
  auto onePiece = [&](const std::string& text) {
    const auto chunks = TextLayoutBudget::chunks(text, next.index);
    return chunks.size() == 1 && chunks[0].first == next.index;
  };
  if (!onePiece(was.text) || !onePiece(now.text)) return false;
  if (!showGrownText(piece, *next.blocksKey, next.index, now.text)) return false;
  ++blockBuilds_;
  next.widget = piece;
  next.complete = true;
  return true;
}

bool FormattedTextView::regrowTable(Piece& shown, Piece& next) {
  if (shown.kind != Piece::Kind::block || next.kind != Piece::Kind::block || !shown.complete) return false;
  const MarkdownBlock& was = *shown.block;
  const MarkdownBlock& now = *next.block;
  if (was.kind != MarkdownBlock::Kind::table || now.kind != MarkdownBlock::Kind::table || shown.index != next.index ||
      was.items != now.items) {
    return false;
  }
  auto* table = qobject_cast<MarkdownTableView*>(shown.widget);
  if (!table) return false;
  std::size_t keep = 0;
  while (keep < was.rows.size() && keep < now.rows.size() && was.rows[keep] == now.rows[keep]) ++keep;
  const std::string& parentKey = *next.blocksKey;
  const int requestsBefore = repairRequests_;
  const bool regrown = table->regrow(
      now, keep, parentKey, next.index,
      [this, &parentKey](const std::string& text, std::int64_t id, const QString& joiner) {
        return inlineText(text, parentKey, id, joiner, TextLayoutsAhead::tableRole(id));
      },
      caches_, appTextScale(table->parentWidget()), [this](QWidget* made) { showAddedToShownParent(made); });
  if (!regrown) return false;
  ++blockBuilds_;
  next.widget = table;
  next.complete = repairRequests_ == requestsBefore;
  return true;
}

std::string FormattedTextView::segmentBlocksKey(const Segments& segments, std::size_t index) {
  const std::string& content = (*segments)[index].content;
  if (!cacheKey_) return MarkdownCaches::blocksKey(cacheKey_, index, content);
  CountedLines& counted = countedLines_;
  const bool goesOn = counted.text && counted.bytes <= content.size() &&
                      std::string_view(content).substr(0, counted.bytes) == std::string_view(*counted.text).substr(0, counted.bytes);
  if (!goesOn) counted = CountedLines{segments, &content, 0, 0};
  const std::size_t lastLine = content.rfind('\n');
  const std::size_t lines = lastLine == std::string::npos ? 0 : lastLine + 1;
  if (lines > counted.bytes) {
    counted.characters += markdownCharacterCount(std::string_view(content).substr(counted.bytes, lines - counted.bytes));
    counted.bytes = lines;
  }
  counted.owner = segments;
  counted.text = &content;
  const std::size_t characters = counted.characters + markdownCharacterCount(std::string_view(content).substr(counted.bytes));
  return makeCountedKey(*cacheKey_, ":s", static_cast<std::int64_t>(index), static_cast<std::int64_t>(characters));
}

std::vector<FormattedTextView::Piece> FormattedTextView::planPieces(std::size_t& kept) {
  std::vector<Piece> pieces;
  pieces.reserve(pieces_.size() + 1);
  kept = 0;
  bool keeping = true;
  // Takes over the shown piece at the same place when it drew the same (and nothing was missing from it).
  auto offer = [&](Piece&& piece) {
    if (keeping && kept < pieces_.size() && kept == pieces.size() && pieces_[kept].complete &&
        piece.drawsSameAs(pieces_[kept])) {
      piece.widget = pieces_[kept].widget;
      piece.complete = true;
      ++kept;
    } else {
      keeping = false;
    }
    pieces.push_back(std::move(piece));
  };
  const auto found = caches_.blocks.segmentStore.value(topKey());
  if (!found || !*found) {
    Piece whole;
    whole.kind = Piece::Kind::wholeText;
    whole.text = &text_;
    offer(std::move(whole));
    segments_ = nullptr;
    return pieces;
  }
  const MarkdownSegments all = *found;
  const Segments shown = std::move(segments_);
  segments_ = all;
  for (std::size_t s = 0; s < all->size(); ++s) {
    const FormattedTextSegment& segment = (*all)[s];
    // A segment that reads as the shown one did draws as it did: its shown pieces are taken over as they are, when
    // all of them were complete.
    if (keeping && shown && s < shown->size() && (*shown)[s].isCode == segment.isCode &&
        (*shown)[s].content == segment.content) {
      std::size_t end = kept;
      while (end < pieces_.size() && pieces_[end].segment == s && pieces_[end].complete) ++end;
      const bool whole = end == pieces_.size() || pieces_[end].segment != s;
      if (whole) {
        for (; kept < end; ++kept) {
          Piece piece = std::move(pieces_[kept]);
          if (piece.kind == Piece::Kind::code) {
            // Read from the newest segments, so the shown ones are not held.
            piece.owner = all;
            piece.text = &segment.content;
          }
          pieces.push_back(std::move(piece));
        }
        continue;
      }
    }
    if (segment.isCode) {
      Piece code;
      code.kind = Piece::Kind::code;
      code.owner = all;
      code.text = &segment.content;
      code.segment = s;
      offer(std::move(code));
      continue;
    }
    if (platform::trimmed(segment.content).empty()) continue;
    auto key = std::make_shared<const std::string>(segmentBlocksKey(all, s));
    const auto blocks = caches_.blocks.blockStore.value(*key);
    if (!blocks || !*blocks) {
      Piece prose;
      prose.kind = Piece::Kind::proseText;
      prose.owner = all;
      prose.text = &segment.content;
      prose.segment = s;
      offer(std::move(prose));
      continue;
    }
    const MarkdownBlocks parsed = *blocks;
    for (std::size_t j = 0; j < parsed->size(); ++j) {
      Piece piece;
      piece.kind = Piece::Kind::block;
      piece.owner = parsed;
      piece.block = &(*parsed)[j];
      piece.segment = s;
      piece.index = static_cast<std::int64_t>(j);
      piece.blocksKey = key;
      offer(std::move(piece));
    }
  }
  return pieces;
}

void FormattedTextView::activatePieceLink(const QString& url) {
  if (isShownLinkDestination(url.toStdString())) Q_EMIT linkActivated(url);
}

int FormattedTextView::leadingGap(const Piece& piece) {
  return piece.kind == Piece::Kind::block && piece.block->kind == MarkdownBlock::Kind::heading ? Metrics::tight : 0;
}

QWidget* FormattedTextView::buildPiece(Piece& piece, QWidget* parent) {
  ++blockBuilds_;
  switch (piece.kind) {
    case Piece::Kind::wholeText:
      requestRepair();
      return plainFallback(text_, parent);
    case Piece::Kind::code:
      return codeBlock(*piece.text, parent);
    case Piece::Kind::proseText:
      requestRepair();
      return plainFallback(*piece.text, parent);
    case Piece::Kind::block:
      return block(*piece.block, *piece.blocksKey, piece.index, parent);
  }
  return new QWidget(parent);
}

QWidget* FormattedTextView::plainFallback(const std::string& text, QWidget* parent) {
  const auto capped = TextLayoutBudget::cap(text, TextLayoutBudget::kMaxLines);
  // Under a deadline of work ahead, a long one is made in part, and later renders go on with it.
  auto* chunked = new ChunkedText(capped.head, bodyFont_, parent, buildDeadline());
  if (capped.hiddenBytes >= 1) {
    chunked->addBelow(new ShowAllButton(capped, "Message", false, [text] { return text; }, chunked));
  }
  return chunked;
}

QWidget* FormattedTextView::codeBlock(const std::string& content, QWidget* parent) {
  const auto capped = TextLayoutBudget::cap(content, TextLayoutBudget::kMaxLines);
  auto* block = new CodeBlockFrame(capped.head, parent, buildDeadline());
  if (layoutsAhead_) {
    for (SelectableTextView* piece : block->pieces()) piece->setLayoutsAhead(layoutsAhead_, TextLayoutsAhead::code);
  }
  if (capped.hiddenBytes >= 1) {
    block->addBelow(new ShowAllButton(capped, "Code", true, [content] { return content; }, block));
  }
  attachCodeBlockCopyOverlay(block, content);
  return block;
}

void FormattedTextView::showAttributedText(SelectableTextView* piece, const MarkdownAttributedText& text,
                                           const QString& joiner) {
  piece->setAttributedText(text);
  // A selection reads the text the piece shows, with its links (the attributed text's plain text, as
  // SelectableTextFragment::from makes it, without converting it again).
  SelectableTextFragment fragment = SelectableTextFragment::plain(piece->text(), joiner);
  for (const SelectableTextView::Span& span : piece->spans()) {
    if (!span.link.isEmpty()) fragment.links.push_back({span.start, span.length, span.link});
  }
  if (!fragment.links.empty()) {
    piece->installEventFilter(this);
    connect(piece, &SelectableTextView::linkActivated, this, &FormattedTextView::activatePieceLink,
            Qt::UniqueConnection);
  }
  SelectableTextFragment::attach(piece, fragment);
}

SelectableTextView* FormattedTextView::inlineText(const std::string& text, const std::string& parentKey,
                                                  std::int64_t id, const QString& joiner, int role, QWidget* parent) {
  auto* piece = new SelectableTextView(parent);
  if (layoutsAhead_) piece->setLayoutsAhead(layoutsAhead_, role);
  const auto cached = caches_.inlineCache.cache.value(MarkdownCaches::inlineKey(parentKey, id, text));
  if (cached && *cached) {
    showAttributedText(piece, **cached, joiner);
  } else {
    requestRepair();
    piece->setText(QString::fromStdString(text));
    SelectableTextFragment::attach(piece, SelectableTextFragment::plain(QString::fromStdString(text), joiner));
  }
  return piece;
}

QWidget* FormattedTextView::blockText(const std::string& text, const std::string& parentKey, std::int64_t id,
                                      const QString& joiner, int role, QWidget* parent) {
  const auto pieces = TextLayoutBudget::chunks(text, id);
  if (pieces.size() == 1 && pieces[0].first == id) {
    return inlineText(text, parentKey, id, joiner, role, parent);
  }
  auto* box = new QWidget(parent);
  auto* layout = stack(box, 0);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const QString pieceJoiner = i + 1 == pieces.size() ? joiner : QStringLiteral("\n");
    layout->addWidget(inlineText(std::string(pieces[i].second), parentKey, pieces[i].first, pieceJoiner, role, box));
  }
  const auto capped = TextLayoutBudget::cap(text, TextLayoutBudget::kMaxLines);
  if (capped.hiddenBytes >= 1) {
    layout->addWidget(new ShowAllButton(capped, "Message", false, [text] { return text; }, box));
  }
  return box;
}

QWidget* FormattedTextView::block(const MarkdownBlock& b, const std::string& parentKey, std::int64_t j,
                                  QWidget* parent) {
  using Kind = MarkdownBlock::Kind;
  switch (b.kind) {
    case Kind::heading: {
      // The text itself (or the box of its pieces), with room above it in the column (leadingGap).
      QWidget* text = blockText(b.text, parentKey, j, QStringLiteral("\n"), TextLayoutsAhead::roleOf(b, j), parent);
      text->setObjectName("markdown-heading");
      setAppFont(text, AppFont::points(headingPoints(b.level) * typeScale_, AppFont::Weight::semibold));
      return text;
    }
    case Kind::paragraph: {
      QWidget* w = blockText(b.text, parentKey, j, QStringLiteral("\n\n"), TextLayoutsAhead::roleOf(b, j), parent);
      w->setObjectName("markdown-paragraph");
      return w;
    }
    case Kind::blockquote: {
      auto* box = new QuoteBox(parent);
      QWidget* text = blockText(b.text, parentKey, j, QStringLiteral("\n\n"), TextLayoutsAhead::roleOf(b, j), box);
      setTextRole(text, ColorRole::secondaryText);
      box->setText(text);
      return box;
    }
    case Kind::bulletList:
    case Kind::orderedList: {
      const bool ordered = b.kind == Kind::orderedList;
      auto* box = new QWidget(parent);
      box->setObjectName(ordered ? "markdown-ordered-list" : "markdown-bullet-list");
      new ListRowsLayout(box, 2, Metrics::snug);
      listRowsLeft_ = addListRows(box, b, parentKey, j, 0) < b.items.size();
      return box;
    }
    case Kind::table: {
      auto* view = new MarkdownTableView(
          b.items, b.rows, parentKey, j,
          [this, parentKey](const std::string& text, std::int64_t id, const QString& joiner) {
            return inlineText(text, parentKey, id, joiner, TextLayoutsAhead::tableRole(id));
          },
          [this] { requestRepair(); }, caches_, appTextScale(parent), parent);
      return view;
    }
    case Kind::image:
      return new MarkdownImageView(std::string(b.alt()), std::string(b.source()), std::nullopt, imageInputs_, parent);
    case Kind::horizontalRule: {
      auto* box = new QWidget(parent);
      box->setObjectName("markdown-rule");
      auto* layout = stack(box, 0);
      layout->setContentsMargins(Metrics::none, Metrics::tight, Metrics::none, Metrics::tight);
      RoleFill* line = filledBar(box, 0.3);
      line->setFixedHeight(1);
      layout->addWidget(line);
      return box;
    }
  }
  return new QWidget(parent);
}

std::vector<std::pair<std::string, std::string>> markdownImageReferences(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& segment : FormattedTextSegment::split(text)) {
    if (segment.isCode) continue;
    for (const auto& b : MarkdownBlock::parseResolved(segment.content)) {
      if (b.kind == MarkdownBlock::Kind::image) out.emplace_back(b.alt(), b.source());
    }
  }
  return out;
}

bool FormattedTextView::eventFilter(QObject* watched, QEvent* event) {
  // Only right-clicks and Ctrl-clicks on a link are taken; plain clicks, drags and the rest reach the text.
  auto* piece = qobject_cast<SelectableTextView*>(watched);
  if (!piece) return QWidget::eventFilter(watched, event);
  if (event->type() == QEvent::ContextMenu) {
    // The menu opened on the press already.
    return !piece->linkAt(static_cast<QContextMenuEvent*>(event)->pos()).isEmpty();
  }
  if (event->type() != QEvent::MouseButtonPress) return QWidget::eventFilter(watched, event);
  auto* mouse = static_cast<QMouseEvent*>(event);
  const bool wantsMenu = mouse->button() == Qt::RightButton ||
                         (mouse->button() == Qt::LeftButton && (mouse->modifiers() & Qt::ControlModifier));
  if (!wantsMenu) return false;
  const QString link = piece->linkAt(mouse->position());
  if (link.isEmpty()) return false;
  if (linkMenu_) linkMenu_->deleteLater();
  linkMenu_ = makeChatLinkMenu(QUrl(link), linkContext_, this);
  linkMenu_->setAttribute(Qt::WA_DeleteOnClose);
  linkMenu_->popup(mouse->globalPosition().toPoint());
  return true;
}

}  // namespace orvek

#include "moc_FormattedTextView.cpp"
