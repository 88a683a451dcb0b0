#pragma once

// The floating pill of a call that runs (or failed) in a chat not on screen: status icon, the VM's emoji, the chat's
// title and status line with the timer, then mute and end (or retry and dismiss after a failure). A click on its
// body opens the call's chat. The slot shows it exactly while the controller wants a pill; without a controller it
// stays empty. Main thread only.
//
//   headerLayout->addWidget(new LiveCallPillSlot(call, header, reduceMotion));   // just below the screen's bar

#include <QtGui/QPixmap>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "App/LiveCall/LiveCallViewState.h"
#include "App/LiveCall/Views/LiveCallWidgets.h"

class QGraphicsOpacityEffect;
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
  // The status symbol's effects stand still while this says so.
  void setReduceMotion(std::function<bool()> reduceMotion);
  LiveStatusDot* dot() const { return dot_; }
  // The capsule's glass, taken again whenever the pill moves, resizes or is shown.
  const LiveGlass& glass() const { return glass_; }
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
  // What the capsule was last drawn for: its border follows the phase (red once the call failed).
  std::optional<bool> drawnIdle_;
  QPixmap capsule_;
  QColor capsuleBorder_;
  QColor capsuleTint_;
  qint64 capsuleGlass_ = 0;
  LiveGlass glass_;
};

// The pill's slot: the pill slides in from the top edge and fades in when it is wanted, and leaves the same way
// (with reduce motion on it only fades). Its room opens and closes with it.
class LiveCallPillSlot : public QWidget {
  Q_OBJECT
 public:
  explicit LiveCallPillSlot(LiveCallController* call, QWidget* parent = nullptr,
                            std::function<bool()> reduceMotion = {});
  ~LiveCallPillSlot() override;
  // The pill while it is shown or leaving; null otherwise.
  LiveCallPill* pill() const { return pill_; }
  // How far the pill has come in: 0 away, 1 in place.
  double reveal() const { return reveal_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void render();
  void animate(double to);
  void place();

  LiveCallController* call_;
  std::function<bool()> reduceMotion_;
  LiveCallPill* pill_ = nullptr;
  QGraphicsOpacityEffect* opacity_ = nullptr;
  double reveal_ = 0, goal_ = 0;
  LiveTween tween_;
};

}  // namespace orvek
