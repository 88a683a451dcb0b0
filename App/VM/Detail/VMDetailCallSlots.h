#pragma once

// A place in the VM screen that a live-call view goes into: the call button's place in the bar's chat controls and,
// under the bar, the call pill's row and the call strip's row (shown in chat mode only). A slot is empty until a
// view is put in; the view then belongs to the slot and stays through the bar's rebuilds and mode changes. An empty
// slot takes no room, except the call button's, which keeps 28 by 24 points while the bar shows it.
//
//   view->callPillSlot()->setContent(new CallPill(call, parent));     // one view per slot; nullptr empties it
//   connect(bar->callButtonSlot(), &LiveCallSlotHost::frameChanged, ...);   // where the call button sits

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

class QHBoxLayout;

namespace orvek {

class LiveCallSlotHost : public QWidget {
  Q_OBJECT

 public:
  explicit LiveCallSlotHost(const QString& objectName, QWidget* parent = nullptr);

  // Puts a view in; an earlier one is deleted. nullptr empties the slot.
  void setContent(QWidget* content);
  QWidget* content() const { return content_; }

 Q_SIGNALS:
  // The slot moved or changed size (a view that morphs between the strip and the call button follows it).
  void frameChanged();

 protected:
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QHBoxLayout* layout_ = nullptr;
  QPointer<QWidget> content_;
};

}  // namespace orvek
