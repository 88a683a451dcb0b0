#pragma once

// The floating pill of a call that runs (or failed) in a chat not on screen: status icon, the VM's emoji, the chat's
// title and status line with the timer, then mute and end (or retry and dismiss after a failure). A click on its
// body opens the call's chat. The slot shows it exactly while the controller wants a pill; without a controller it
// stays empty. Main thread only.
//
//   headerLayout->addWidget(new LiveCallPillSlot(call, header));   // just below the screen's bar

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QWidget>

#include <vector>

#include "App/LiveCall/LiveCallViewState.h"

class QHBoxLayout;
class QLabel;

namespace orvek {

class LiveRoundButton;
class LiveStatusDot;
class LiveTimerLabel;

class LiveCallPill : public QWidget {
  Q_OBJECT
 public:
  explicit LiveCallPill(LiveCallController& call, QWidget* parent = nullptr);
  void setTarget(const LiveCallTarget& target);
  QAbstractButton* body() const { return body_; }
  QLabel* title() const { return title_; }
  QLabel* statusLine() const { return status_; }
  std::vector<LiveRoundButton*> buttons() const { return buttons_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void render();
  void act(const std::string& identifier);

  LiveCallController& call_;
  LiveCallTarget target_;
  QAbstractButton* body_;
  LiveStatusDot* dot_;
  QLabel* failed_;
  QLabel* emoji_;
  QLabel* title_;
  QLabel* status_;
  LiveTimerLabel* timer_;
  QHBoxLayout* buttonsLayout_;
  std::vector<LiveRoundButton*> buttons_;
};

class LiveCallPillSlot : public QWidget {
  Q_OBJECT
 public:
  explicit LiveCallPillSlot(LiveCallController* call, QWidget* parent = nullptr);
  LiveCallPill* pill() const { return pill_; }

 private:
  void render();

  LiveCallController* call_;
  LiveCallPill* pill_ = nullptr;
};

}  // namespace orvek
