#include "App/Composer/ShrinkableWidth.h"

#include "App/Look/EllipsisLabel.h"

#include <QtCore/QEvent>
#include <QtWidgets/QLayout>

#include <algorithm>
#include <set>

namespace orvek {

void layOutNow(QWidget* widget) {
  if (!widget || !widget->isVisible()) return;
  widget->updateGeometry();
  // Each layout activated takes its widget's new ideal size to the layout of the box around it.
  for (QWidget* box = widget; box; box = box->parentWidget()) {
    if (QLayout* layout = box->layout()) layout->activate();
    if (box->isWindow()) break;
  }
}

ShrinkableWidth::ShrinkableWidth(QWidget* child, QWidget* parent) : QWidget(parent), child_(child) {
  child_->setParent(this);
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

QSize ShrinkableWidth::sizeFor(std::optional<int> proposedWidth, QSize ideal) {
  const int width = proposedWidth ? std::clamp(*proposedWidth, 0, std::max(0, ideal.width())) : ideal.width();
  return QSize(width, ideal.height());
}

QSize ShrinkableWidth::sizeHint() const {
  const QSize ideal = child_->sizeHint();
  return reserved_ ? QSize(std::max(ideal.width(), reserved_->first), ideal.height()) : ideal;
}

QSize ShrinkableWidth::minimumSizeHint() const {
  // An eliding title keeps the room it can still be read in; any other child gives way entirely.
  const QSize ideal = sizeHint();
  const auto* eliding = qobject_cast<const ElidingToolButton*>(child_);
  int least = eliding ? eliding->minimumSizeHint().width() : 0;
  if (reserved_) least = std::max(least, reserved_->second);
  return QSize(std::clamp(least, 0, std::max(0, ideal.width())), ideal.height());
}

void ShrinkableWidth::reserve(int ideal, int least) {
  if (reserved_ == std::pair(ideal, least)) return;
  reserved_ = std::pair(ideal, least);
  updateGeometry();
}

void ShrinkableWidth::release() {
  if (!reserved_) return;
  reserved_.reset();
  updateGeometry();
}

void ShrinkableWidth::resizeEvent(QResizeEvent*) { placeChild(); }

void ShrinkableWidth::placeChild() {
  // The child gets the whole width the box was given, up to its own ideal, pinned to the left and centred
  // vertically.
  const QSize size = sizeFor(width(), child_->sizeHint());
  child_->setGeometry(0, (height() - size.height()) / 2, size.width(), size.height());
}

bool ShrinkableWidth::event(QEvent* event) {
  // A child whose ideal size changed (a new title) asks the box's layout again; Qt posts that request only while
  // the box is shown, so a box shown again asks too, for a title set while it was hidden. A box that keeps its
  // width (the room it reserves) places its child again itself.
  if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show) {
    updateGeometry();
    placeChild();
  }
  return QWidget::event(event);
}

ElidingToolButton::ElidingToolButton(QWidget* parent) : QToolButton(parent) {}

void ElidingToolButton::setFullText(const QString& text) { setForms({text}); }

void ElidingToolButton::setForms(const QStringList& forms) {
  const QString whole = forms.value(0);
  const QStringList shorter = forms.mid(1);
  if (whole == full_ && shorter == shorter_ && !text().isEmpty()) return;
  full_ = whole;
  shorter_ = shorter;
  elide();
  updateGeometry();
}

QSize ElidingToolButton::sizeHint() const {
  // The hint of the shown text, widened by what the cut took away.
  const QSize shown = QToolButton::sizeHint();
  const QFontMetrics metrics(font());
  return {shown.width() + metrics.horizontalAdvance(full_) - metrics.horizontalAdvance(text()), shown.height()};
}

QSize ElidingToolButton::minimumSizeHint() const {
  return {leastWidthFor(shortest()), QToolButton::sizeHint().height()};
}

int ElidingToolButton::idealWidthFor(const QString& text) const {
  return padding() + QFontMetrics(font()).horizontalAdvance(text);
}

int ElidingToolButton::leastWidthFor(const QString& text) const {
  // Room for the start of the text and "…": a cut title still says what it is.
  const QString start = text.size() > kReadableCharacters ? text.left(kReadableCharacters) + QChar(0x2026) : text;
  return padding() + QFontMetrics(font()).horizontalAdvance(start);
}

int ElidingToolButton::padding() const {
  // What the button adds around its text, measured with the text it shows: a button showing no text at all (never
  // the case once it has one) would measure a style's minimum instead.
  const QFontMetrics metrics(font());
  return QToolButton::sizeHint().width() - metrics.horizontalAdvance(text());
}

void ElidingToolButton::resizeEvent(QResizeEvent* event) {
  QToolButton::resizeEvent(event);
  elide();
}

void ElidingToolButton::changeEvent(QEvent* event) {
  QToolButton::changeEvent(event);
  if (event->type() == QEvent::FontChange) elide();
}

void ElidingToolButton::elide() {
  const QFontMetrics metrics(font());
  const int room = width() - padding();
  QString shown;
  if (metrics.horizontalAdvance(full_) <= room) {
    shown = full_;
  } else {
    for (const QString& form : shorter_) {
      if (metrics.horizontalAdvance(form) <= room) {
        shown = form;
        break;
      }
    }
    if (shown.isEmpty()) shown = EllipsisLabel::elided(shortest(), metrics, room);
  }
  if (shown != text()) setText(shown);
}

GiveWayLayout::GiveWayLayout(QWidget* parent, int spacing) : QLayout(parent) {
  setContentsMargins(0, 0, 0, 0);
  setSpacing(spacing);
}

GiveWayLayout::~GiveWayLayout() {
  for (auto& part : parts_) delete part.item;
}

void GiveWayLayout::addPart(QWidget* part, Order order) {
  addChildWidget(part);
  parts_.push_back({new QWidgetItem(part), std::move(order)});
  invalidate();
}

void GiveWayLayout::addItem(QLayoutItem* item) { parts_.push_back({item, {}}); }

QLayoutItem* GiveWayLayout::itemAt(int index) const {
  return index >= 0 && index < count() ? parts_[static_cast<std::size_t>(index)].item : nullptr;
}

QLayoutItem* GiveWayLayout::takeAt(int index) {
  if (index < 0 || index >= count()) return nullptr;
  QLayoutItem* item = parts_[static_cast<std::size_t>(index)].item;
  parts_.erase(parts_.begin() + index);
  return item;
}

int GiveWayLayout::count() const { return static_cast<int>(parts_.size()); }

std::vector<int> GiveWayLayout::widthsFor(int room) const {
  const std::size_t n = parts_.size();
  std::vector<int> ideal(n), least(n), width(n, 0);
  std::vector<bool> kept(n);
  std::vector<std::size_t> shrinkers;
  std::set<int> ranks;
  for (std::size_t i = 0; i < n; ++i) {
    const auto& part = parts_[i];
    kept[i] = !part.item->isEmpty();
    ideal[i] = std::max(0, part.item->sizeHint().width());
    least[i] = leastOf(part);
    if (part.order.shrinks >= 0) shrinkers.push_back(i);
    if (part.order.givesWay >= 0) ranks.insert(part.order.givesWay);
  }
  std::stable_sort(shrinkers.begin(), shrinkers.end(),
                   [&](std::size_t a, std::size_t b) { return parts_[a].order.shrinks < parts_[b].order.shrinks; });
  auto rank = ranks.begin();
  while (true) {
    // Every part still kept at its ideal width, then the shrinking parts in turn as far as the room asks.
    int used = 0;
    int shown = 0;
    for (std::size_t i = 0; i < n; ++i) {
      width[i] = kept[i] ? ideal[i] : 0;
      used += width[i];
      shown += kept[i] ? 1 : 0;
    }
    int deficit = used + spacing() * std::max(0, shown - 1) - room;
    for (const std::size_t i : shrinkers) {
      if (deficit <= 0) break;
      if (!kept[i]) continue;
      const int take = std::min(deficit, ideal[i] - least[i]);
      width[i] -= take;
      deficit -= take;
    }
    if (deficit <= 0 || rank == ranks.end()) break;
    // The next parts in turn give way; a lone one that can still be drawn in what is left of it stays at that.
    std::vector<std::size_t> going;
    for (std::size_t i = 0; i < n; ++i) {
      if (kept[i] && parts_[i].order.givesWay == *rank) going.push_back(i);
    }
    ++rank;
    if (going.size() == 1 && parts_[going.front()].order.floor) {
      const int left = width[going.front()] - deficit;
      if (left >= parts_[going.front()].order.floor()) {
        width[going.front()] = left;
        break;
      }
    }
    for (const std::size_t i : going) kept[i] = false;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (!kept[i]) width[i] = 0;
  }
  return width;
}

int GiveWayLayout::leastOf(const Part& part) const {
  const int ideal = std::max(0, part.item->sizeHint().width());
  if (part.order.shrinks < 0) return ideal;
  return std::clamp(part.order.least ? part.order.least() : part.item->minimumSize().width(), 0, ideal);
}

int GiveWayLayout::spaced(int width, int shown) const {
  const QMargins m = contentsMargins();
  return width + spacing() * std::max(0, shown - 1) + m.left() + m.right();
}

int GiveWayLayout::floorWidth() const {
  int width = 0;
  int shown = 0;
  for (const auto& part : parts_) {
    if (part.item->isEmpty() || (part.order.givesWay >= 0 && !part.order.floor)) continue;
    width += part.order.givesWay >= 0 ? std::min(part.order.floor(), leastOf(part)) : leastOf(part);
    ++shown;
  }
  return spaced(width, shown);
}

GiveWayLayout* giveWayRowOf(QWidget* part) {
  while (part && part->layout()) {
    if (auto* row = dynamic_cast<GiveWayLayout*>(part->layout())) return row;
    if (part->layout()->count() != 1) return nullptr;
    part = part->layout()->itemAt(0)->widget();
  }
  return nullptr;
}

QSize GiveWayLayout::sizeHint() const {
  int width = 0;
  int height = 0;
  int shown = 0;
  for (const auto& part : parts_) {
    if (part.item->isEmpty()) continue;
    width += part.item->sizeHint().width();
    height = std::max(height, part.item->sizeHint().height());
    ++shown;
  }
  const QMargins m = contentsMargins();
  return {width + spacing() * std::max(0, shown - 1) + m.left() + m.right(), height + m.top() + m.bottom()};
}

QSize GiveWayLayout::minimumSize() const {
  // What never gives way, at its least.
  int width = 0;
  int height = 0;
  int shown = 0;
  for (const auto& part : parts_) {
    if (part.item->isEmpty()) continue;
    height = std::max(height, part.item->minimumSize().height());
    if (part.order.givesWay >= 0) continue;
    const int ideal = part.item->sizeHint().width();
    width += part.order.shrinks >= 0 ? std::clamp(part.item->minimumSize().width(), 0, ideal) : ideal;
    ++shown;
  }
  const QMargins m = contentsMargins();
  return {width + spacing() * std::max(0, shown - 1) + m.left() + m.right(), height + m.top() + m.bottom()};
}

namespace {

// The focus policy a control had before its part gave way, kept on it until the part has room again. Only the
// policy changes: sizes and looks stay as they are, so what the layout decides from does not move.
const char* const keptFocusPolicy = "giveWayFocusPolicy";

void keepFromTabbing(QWidget* part, bool away) {
  QList<QWidget*> controls = part->findChildren<QWidget*>();
  controls.prepend(part);
  for (QWidget* control : controls) {
    const QVariant kept = control->property(keptFocusPolicy);
    if (away && !kept.isValid() && control->focusPolicy() != Qt::NoFocus) {
      control->setProperty(keptFocusPolicy, static_cast<int>(control->focusPolicy()));
      control->setFocusPolicy(Qt::NoFocus);
    } else if (!away && kept.isValid()) {
      control->setFocusPolicy(static_cast<Qt::FocusPolicy>(kept.toInt()));
      control->setProperty(keptFocusPolicy, QVariant());
    }
  }
}

}  // namespace

void GiveWayLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  const QRect room = rect.marginsRemoved(contentsMargins());
  const auto widths = widthsFor(room.width());
  int x = room.x();
  for (std::size_t i = 0; i < parts_.size(); ++i) {
    QLayoutItem* item = parts_[i].item;
    if (item->isEmpty()) continue;
    // A part that gave way stays where it stood, at no width: nothing of it is drawn, and Tab passes it by.
    item->setGeometry(QRect(x, room.y(), widths[i], room.height()));
    if (QWidget* widget = item->widget()) keepFromTabbing(widget, widths[i] == 0);
    if (widths[i] > 0) x += widths[i] + spacing();
  }
}

}  // namespace orvek

#include "moc_ShrinkableWidth.cpp"
