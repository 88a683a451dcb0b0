/*
 * Hosts one replaceable view in a layout and signals each move or resize event it receives.
 */
#include "App/VM/Detail/VMDetailCallSlots.h"

#include <QtWidgets/QHBoxLayout>

#include "App/Look/Metrics.h"

namespace orvek {

LiveCallSlotHost::LiveCallSlotHost(const QString& objectName, QWidget* parent) : QWidget(parent) {
  setObjectName(objectName);
  layout_ = new QHBoxLayout(this);
  layout_->setContentsMargins(Metrics::noMargins);
  layout_->setSpacing(Metrics::none);
}

void LiveCallSlotHost::setContent(QWidget* content) {
  // Putting the same view in again must stop here, or the next line would delete it.
  if (content == content_) return;
  delete content_.data();
  content_ = content;
  if (content_) {
    content_->setParent(this);
    layout_->addWidget(content_);
    // Changing a widget's parent hides it, so it has to be shown again.
    content_->show();
  }
  updateGeometry();
}

void LiveCallSlotHost::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  Q_EMIT frameChanged();
}

void LiveCallSlotHost::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Q_EMIT frameChanged();
}

}  // namespace orvek

#include "moc_VMDetailCallSlots.cpp"
