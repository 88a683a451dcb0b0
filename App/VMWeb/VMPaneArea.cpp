/*
 * Every change to the panes, the current pane, the split or the drag outcome ends in apply(),
 * which works out visibility and dimming for all panes anew. The pane list here drives that pass,
 * while the layout holds each pane's role and the split, so both have to be updated before it
 * runs.
 */
#include "App/VMWeb/VMPaneArea.h"

#include <QtGui/QResizeEvent>
#include <QtWidgets/QGraphicsOpacityEffect>

#include <algorithm>

namespace orvek {

VMPaneArea::VMPaneArea(QWidget* parent) : QWidget(parent), layout_(new VMPaneLayout(this)) {}

VMPaneArea::~VMPaneArea() = default;

void VMPaneArea::addWidget(QWidget* pane, VMPaneRole role) {
  // A second add of the same pane is ignored as a whole, so it cannot change the role given first.
  if (!pane || std::find(panes_.begin(), panes_.end(), pane) != panes_.end()) return;
  layout_->addPane(pane, role);
  panes_.push_back(pane);
  if (!current_) current_ = pane;
  apply();
}

void VMPaneArea::removeWidget(QWidget* pane) {
  const auto found = std::find(panes_.begin(), panes_.end(), pane);
  if (found == panes_.end()) return;
  panes_.erase(found);
  layout_->removeWidget(pane);
  // The earliest added of the remaining panes takes over, and an empty area has no current pane.
  if (current_ == pane) current_ = panes_.empty() ? nullptr : panes_.front();
  apply();
}

void VMPaneArea::setCurrentWidget(QWidget* pane) {
  if (std::find(panes_.begin(), panes_.end(), pane) == panes_.end()) return;
  current_ = pane;
  apply();
}

void VMPaneArea::setSplit(std::optional<double> split) {
  layout_->setSplit(split);
  apply();
}

void VMPaneArea::setDragOutcome(std::optional<WebBesideChat::DragOutcome> outcome) {
  outcome_ = outcome;
  apply();
}

void VMPaneArea::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  areaWidth.set(event->size().width());
}

void VMPaneArea::apply() {
  const bool split = layout_->split().has_value();
  for (QWidget* pane : panes_) {
    const VMPaneRole role = layout_->role(pane);
    // Under a split, chat, web and divider show whichever pane is current; a full pane still shows
    // only while it is the current one.
    const bool shown = pane == current_ || (split && (role == VMPaneRole::chat || role == VMPaneRole::web ||
                                                      role == VMPaneRole::divider));
    // Hidden panes take no input and stay alive.
    pane->setVisible(shown);
    const double opacity = WebBesideChat::paneOpacity(role, outcome_);
    if (opacity < 1) {
      // The effect is reused while the pane stays dimmed. The pane owns it, and setting another or
      // null deletes it.
      auto* effect = qobject_cast<QGraphicsOpacityEffect*>(pane->graphicsEffect());
      if (!effect) {
        effect = new QGraphicsOpacityEffect(pane);
        pane->setGraphicsEffect(effect);
      }
      effect->setOpacity(opacity);
    } else if (pane->graphicsEffect()) {
      // Full opacity draws without an effect (a web view renders itself only then).
      pane->setGraphicsEffect(nullptr);
    }
  }
}

}  // namespace orvek

#include "moc_VMPaneArea.cpp"
