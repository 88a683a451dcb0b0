#pragma once

// The VM screen's pane area over a VMPaneLayout: panes are added with their role and kept; without a split one pane
// shows at a time (the current one, in the whole area), with a split the chat and the web pane show side by side.
// It records its width as it changes, and dims the pane a drag outcome would close.
//
//   auto* area = new VMPaneArea(parent);
//   area->addWidget(chat, VMPaneRole::chat);
//   area->addWidget(web, VMPaneRole::web);
//   area->setCurrentWidget(web);

#include <QtWidgets/QWidget>

#include <optional>
#include <vector>

#include "App/VMWeb/VMPaneLayout.h"
#include "Platform/Observation.h"

namespace orvek {

class VMPaneArea : public QWidget {
  Q_OBJECT
 public:
  explicit VMPaneArea(QWidget* parent = nullptr);
  ~VMPaneArea() override;

  void addWidget(QWidget* pane, VMPaneRole role = VMPaneRole::full);
  void removeWidget(QWidget* pane);
  void setCurrentWidget(QWidget* pane);
  QWidget* currentWidget() const { return current_; }
  VMPaneLayout* paneLayout() const { return layout_; }

  void setSplit(std::optional<double> split);
  // The drag outcome the screen holds (none at first); the pane it would close is drawn at 40 %.
  void setDragOutcome(std::optional<WebBesideChat::DragOutcome> outcome);

  // The area's width, recorded whenever it changes.
  platform::Observed<int> areaWidth{0};

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void apply();

  VMPaneLayout* layout_;
  std::vector<QWidget*> panes_;
  QWidget* current_ = nullptr;
  std::optional<WebBesideChat::DragOutcome> outcome_;
};

}  // namespace orvek
