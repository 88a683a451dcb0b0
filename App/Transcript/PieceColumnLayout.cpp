/*
 * Stacks items from top to bottom, with walk() as the one place that decides which items count and
 * how much room lies above each. Heights, size hints and placement all go through it, so they
 * agree on the spacing. Three parallel vectors hold each item, its leading gap and its last
 * rectangle, and must grow, shrink and be replaced together. Changes end in invalidate(), which
 * drops the remembered heights.
 */
#include "App/Transcript/PieceColumnLayout.h"

#include <QtWidgets/QSpacerItem>
#include <QtWidgets/QWidget>

#include <algorithm>

namespace orvek {

PieceColumnLayout::PieceColumnLayout(QWidget* parent, int spacing) : QLayout(parent), gap_(spacing) {
  setContentsMargins(0, 0, 0, 0);
}

// The layout owns its items, not their widgets. The qualified call names this class's takeAt(),
// the one a destructor would reach anyway.
PieceColumnLayout::~PieceColumnLayout() {
  while (QLayoutItem* item = PieceColumnLayout::takeAt(0)) delete item;
}

void PieceColumnLayout::addPiece(QWidget* widget, int leadingGap) {
  addChildWidget(widget);
  addItem(new QWidgetItemV2(widget));
  // addItem() has just pushed a gap of 0 for this item; the real one overwrites it.
  leads_.back() = leadingGap;
}

void PieceColumnLayout::addSpacing(int height) {
  addItem(new QSpacerItem(0, height, QSizePolicy::Minimum, QSizePolicy::Fixed));
}

void PieceColumnLayout::addItem(QLayoutItem* item) {
  items_.push_back(item);
  leads_.push_back(0);
  placed_.emplace_back();
  invalidate();
}

QLayoutItem* PieceColumnLayout::itemAt(int index) const {
  return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)] : nullptr;
}

QLayoutItem* PieceColumnLayout::takeAt(int index) {
  if (index < 0 || index >= count()) return nullptr;
  QLayoutItem* item = items_[static_cast<std::size_t>(index)];
  items_.erase(items_.begin() + index);
  leads_.erase(leads_.begin() + index);
  placed_.erase(placed_.begin() + index);
  invalidate();
  return item;
}

// The index must be that of an existing item, as it is not checked here. Clearing the stored
// rectangle makes the next setGeometry() place the new widget even where the old one stood.
void PieceColumnLayout::replaceAt(int index, QWidget* widget, int leadingGap) {
  const auto i = static_cast<std::size_t>(index);
  addChildWidget(widget);
  delete items_[i];
  items_[i] = new QWidgetItemV2(widget);
  leads_[i] = leadingGap;
  placed_[i] = QRect();
  invalidate();
}

int PieceColumnLayout::heightForWidth(int width) const {
  if (const auto known = heights_.at(width)) return *known;
  const QMargins m = contentsMargins();
  const int inner = width - m.left() - m.right();
  int height = m.top() + m.bottom();
  const int after = walk([&](std::size_t i, int above) { height += above + itemHeight(items_[i], inner); });
  return heights_.remember(width, height + after);
}

void PieceColumnLayout::invalidate() {
  heights_.clear();
  QLayout::invalidate();
}

QSize PieceColumnLayout::sizeHint() const {
  return span([](QLayoutItem* item) { return item->sizeHint(); });
}

QSize PieceColumnLayout::minimumSize() const {
  return span([](QLayoutItem* item) { return item->minimumSize(); });
}

// Moves only items whose rectangle differs from the stored one.
void PieceColumnLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  const QRect inner = rect.marginsRemoved(contentsMargins());
  // A hidden item is placed again once it shows.
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (items_[i]->isEmpty()) placed_[i] = QRect();
  }
  int y = inner.y();
  walk([&](std::size_t i, int above) {
    y += above;
    const QRect at(inner.x(), y, inner.width(), itemHeight(items_[i], inner.width()));
    if (at != placed_[i]) {
      place(items_[i], at);
      placed_[i] = at;
    }
    y += at.height();
  });
}

void PieceColumnLayout::place(QLayoutItem* item, const QRect& at) {
  QWidget* widget = item->widget();
  const auto grows = [](QSizePolicy::Policy policy) { return (policy & QSizePolicy::GrowFlag) != 0; };
  // Direct placement needs a widget without alignment or maximum size that may grow both ways,
  // since it then fills the rectangle; others go through their item, which applies those limits.
  if (widget && !item->alignment() && widget->maximumWidth() == QWIDGETSIZE_MAX &&
      widget->maximumHeight() == QWIDGETSIZE_MAX && grows(widget->sizePolicy().horizontalPolicy()) &&
      grows(widget->sizePolicy().verticalPolicy())) {
    widget->setGeometry(at);
    return;
  }
  item->setGeometry(at);
}

int PieceColumnLayout::itemHeight(QLayoutItem* item, int width) {
  return item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
}

// With a gap of 4, a 20 high item, a spacer of 8 and a 30 high item with a lead of 2, the calls
// get 0 and 8 + 4 + 2 = 14, for a total of 64. Hidden items are skipped, but spacers around them
// still add up.
template <class Each>
int PieceColumnLayout::walk(Each each) const {
  int pending = 0;  // the spacers' room since the last shown item
  bool first = true;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (const QSpacerItem* spacer = items_[i]->spacerItem()) {
      pending += spacer->sizeHint().height();
      continue;
    }
    if (items_[i]->isEmpty()) continue;
    each(i, pending + (first ? 0 : gap_) + leads_[i]);
    pending = 0;
    first = false;
  }
  return pending;
}

template <class Size>
QSize PieceColumnLayout::span(Size size) const {
  int width = 0;
  int height = 0;
  const int after = walk([&](std::size_t i, int above) {
    const QSize s = size(items_[i]);
    width = std::max(width, s.width());
    height += above + s.height();
  });
  const QMargins m = contentsMargins();
  return QSize(width + m.left() + m.right(), height + after + m.top() + m.bottom());
}

}  // namespace orvek
