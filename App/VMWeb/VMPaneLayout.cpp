/*
 * Holds one layout item and one role per pane and turns the area's rectangle into pane geometry.
 * setGeometry() has paneFrames() compute the chat, divider and web frames from the split, and
 * frame() picks the one for each role. Changes of role or split only invalidate the layout; the
 * new frames take effect when Qt next lays the area out.
 */
#include "App/VMWeb/VMPaneLayout.h"

#include <QtWidgets/QWidget>

#include <algorithm>
#include <cmath>

#include "App/Look/Metrics.h"

namespace orvek {

namespace WebBesideChat {

double paneOpacity(VMPaneRole role, const std::optional<DragOutcome>& outcome) {
  if (!outcome) return 1;
  // A resize outcome matches neither case, so both panes stay at full opacity.
  if (outcome->kind == DragOutcome::Kind::closeChat && role == VMPaneRole::chat) return 0.4;
  if (outcome->kind == DragOutcome::Kind::closeWeb && role == VMPaneRole::web) return 0.4;
  return 1;
}

}  // namespace WebBesideChat

VMPaneLayout::VMPaneLayout(QWidget* parent) : QLayout(parent) { setContentsMargins(Metrics::noMargins); }

VMPaneLayout::~VMPaneLayout() {
  // The layout owns its items but not the widgets in them, which belong to their parent widget.
  for (auto& pane : panes_) delete pane.item;
}

VMPaneFrames VMPaneLayout::paneFrames(const QRectF& bounds, std::optional<double> split) {
  const double x0 = bounds.x();
  const double y0 = bounds.y();
  const double w = bounds.width();
  const double h = bounds.height();
  // Without a split chat and web share the whole area, and the divider shrinks to zero width at
  // the left edge.
  if (!split) return {bounds, bounds, QRectF(x0, y0, 0, h)};
  const double inner = w - kDividerWidth;
  // An area narrower than the divider leaves nothing to share out, never a negative width.
  const double available = inner >= 0 ? inner : 0;
  // std::round rounds halves away from zero.
  const double desired = std::round(*split * available);
  // The chat may grow until the web pane is down to its minimum, but this limit never falls below
  // the chat's own minimum. At width 1000 inner is 988 and the limit 628, so a split of 0.9 (889
  // wanted) gives chat 628 and web 360. At width 600 the limit is 340, so the web pane gets the
  // remaining 248.
  const double upper = inner >= 0 ? std::max(inner - kMinimumWebWidth, kMinimumChatWidth) : kMinimumChatWidth;
  const double chatWidth = std::min(upper, std::max(kMinimumChatWidth, desired));
  const double webWidth = std::max(available - chatWidth, 0.0);
  VMPaneFrames frames;
  frames.chat = QRectF(x0, y0, chatWidth, h);
  frames.divider = QRectF(frames.chat.right(), y0, kDividerWidth, h);
  frames.web = QRectF(frames.divider.right(), y0, webWidth, h);
  return frames;
}

QRectF VMPaneLayout::frame(const VMPaneFrames& frames, const QRectF& bounds, VMPaneRole role) {
  switch (role) {
    case VMPaneRole::full: return bounds;
    case VMPaneRole::chat: return frames.chat;
    case VMPaneRole::web: return frames.web;
    case VMPaneRole::divider: return frames.divider;
  }
  return bounds;
}

void VMPaneLayout::addPane(QWidget* widget, VMPaneRole role) {
  addChildWidget(widget);
  panes_.push_back({new QWidgetItem(widget), role});
  invalidate();
}

void VMPaneLayout::setRole(QWidget* widget, VMPaneRole role) {
  for (auto& pane : panes_) {
    if (pane.item->widget() == widget && pane.role != role) {
      pane.role = role;
      invalidate();
    }
  }
}

VMPaneRole VMPaneLayout::role(const QWidget* widget) const {
  for (const auto& pane : panes_) {
    if (pane.item->widget() == widget) return pane.role;
  }
  // A widget the layout does not hold counts as full.
  return VMPaneRole::full;
}

void VMPaneLayout::setSplit(std::optional<double> split) {
  if (split_ == split) return;
  split_ = split;
  invalidate();
}

// A pane added the plain way (addWidget) takes the default role.
void VMPaneLayout::addItem(QLayoutItem* item) { panes_.push_back({item, VMPaneRole::full}); }

QLayoutItem* VMPaneLayout::itemAt(int index) const {
  // QLayout's own walks, such as removeWidget(), count up until they get null, so an index past
  // the end has to return it.
  return index >= 0 && index < static_cast<int>(panes_.size()) ? panes_[static_cast<std::size_t>(index)].item
                                                                 : nullptr;
}

QLayoutItem* VMPaneLayout::takeAt(int index) {
  if (index < 0 || index >= static_cast<int>(panes_.size())) return nullptr;
  // The caller owns the item from here on; the role goes with the erased entry.
  QLayoutItem* item = panes_[static_cast<std::size_t>(index)].item;
  panes_.erase(panes_.begin() + index);
  return item;
}

int VMPaneLayout::count() const { return static_cast<int>(panes_.size()); }

// Without a size given from outside the area is as wide and as tall as its largest pane asks.
QSize VMPaneLayout::sizeHint() const {
  QSize size(0, 0);
  for (const auto& pane : panes_) size = size.expandedTo(pane.item->sizeHint());
  return size;
}

QSize VMPaneLayout::minimumSize() const {
  QSize size(0, 0);
  for (const auto& pane : panes_) size = size.expandedTo(pane.item->minimumSize());
  return size;
}

void VMPaneLayout::setGeometry(const QRect& rect) {
  // The base class stores the rectangle that geometry() reports.
  QLayout::setGeometry(rect);
  const QRectF bounds(rect);
  const VMPaneFrames frames = paneFrames(bounds, split_);
  for (const auto& pane : panes_) pane.item->setGeometry(frame(frames, bounds, pane.role).toRect());
}

}  // namespace orvek
