#pragma once

// The live call strip under a chat's bar and the slot that holds it.
//
//   auto* slot = new LiveCallStripSlot({call, vmName, conversationID, &geometry, header, reduceMotion}, header);
//   headerLayout->addWidget(slot);                 // below the bar and the pill slot
//   slot->setChat(vmName, conversationID);         // when the screen shows another chat
//
// The strip (`LiveCallStrip`) shows the call's status row (status, timer, level meter, mute, end), the error line,
// and the panel with transcript and log while expanded; after a failure the error row with Retry and Dismiss
// replaces it. The slot shows the strip while the call is in its chat and morphs it out of the toolbar call button
// when the call arrives and back into it when the call leaves: the background moves and shrinks from the strip's
// place to the button's frame (recorded in `geometry`, in the coordinates of the host widget `morphSpace`, which an
// overlay above the host draws the part outside the slot on), the content fades over the first third and the
// slot's room closes with it. With reduce motion on, or without a geometry, the strip fades in and goes at once.
// Without a controller the slot stays empty. The slot renders only once it stands in its morph space (without one,
// once it has a parent): a slot made before it is put in place waits for that. Main thread only.

#include <QtCore/QPointer>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "App/LiveCall/LiveCallViewState.h"
#include "App/LiveCall/Views/LiveCallWidgets.h"

class QGraphicsOpacityEffect;
class QLabel;
class QPushButton;

namespace platform {
class ObservationRenderer;
}

namespace orvek {

class LiveCallLogShareButton;
class LiveCallPanel;
class LiveLevelMeter;
class LiveRoundButton;
class LiveStatusDot;
class LiveTimerLabel;

// The failed call's row: the error, the log's share control, Retry and Dismiss.
class LiveCallErrorRow : public QWidget {
  Q_OBJECT
 public:
  LiveCallErrorRow(LiveCallController& call, QWidget* parent = nullptr);
  void setError(const std::string& error);
  QLabel* text() const { return text_; }

 private:
  LiveCallController& call_;
  QLabel* text_;
};

// The status button: status icon, label and timer, and the transcript chevron; a click opens or closes the panel.
class LiveStatusButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit LiveStatusButton(platform::Scheduler& clock, QWidget* parent = nullptr);
  void setState(LiveCallController::Status status, std::optional<platform::ContinuousInstant> startedAt,
                bool expanded);
  QLabel* statusLabel() const { return label_; }
  LiveStatusDot* dot() const { return dot_; }
  LiveTimerLabel* timer() const { return timer_; }
  QLabel* chevron() const { return icon_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  LiveStatusDot* dot_;
  QLabel* label_;
  LiveTimerLabel* timer_;
  QLabel* icon_;
  std::string iconSymbol_;
  struct State {
    LiveCallController::Status status;
    std::optional<platform::ContinuousInstant> startedAt;
    bool expanded;
    friend bool operator==(const State&, const State&) = default;
  };
  std::optional<State> state_;
};

class LiveCallStrip : public QWidget {
  Q_OBJECT
 public:
  LiveCallStrip(LiveCallController& call, std::function<bool()> reduceMotion, QWidget* parent = nullptr);
  ~LiveCallStrip() override;

  // The morph the slot draws the strip at; `frame` is the strip's frame in the morph space, `fade` the reduce-motion
  // fade-in.
  void setMorph(const LiveCallStripMorphState& morph, const QRectF& frame, double fade);
  const LiveCallStripMorphState& morph() const { return morph_; }
  // The background's rectangle in the strip's coordinates, corner radius, opacity and border colour now.
  QRectF backgroundRect() const { return morph_.rect(frame_); }
  QColor borderColor() const;
  void paintBackground(QPainter& painter, const QPointF& origin) const;

  LiveStatusButton* statusButton() const { return status_; }
  LiveLevelMeter* meter() const { return meter_; }
  LiveRoundButton* muteButton() const { return mute_; }
  LiveRoundButton* endButton() const { return end_; }
  LiveCallPanel* panel() const { return panel_; }
  LiveCallErrorRow* errorRow() const { return errorRow_; }
  QLabel* errorLine() const { return errorText_; }
  // The glass under the canvas's translucent layer, taken again whenever the strip moves, resizes or is shown.
  const LiveGlass& glass() const { return glass_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void render();

  LiveCallController& call_;
  std::function<bool()> reduceMotion_;
  QWidget* content_;
  QGraphicsOpacityEffect* contentOpacity_;
  QWidget* statusRow_;
  LiveStatusButton* status_;
  LiveLevelMeter* meter_;
  LiveRoundButton* mute_;
  LiveRoundButton* end_;
  QWidget* errorLine_;
  QLabel* errorText_;
  LiveCallPanel* panel_ = nullptr;
  LiveCallErrorRow* errorRow_ = nullptr;
  LiveCallStripMorphState morph_;
  QRectF frame_;
  double fade_ = 1;
  QColor drawnBorder_;
  LiveGlass glass_;
};

class LiveCallMorphOverlay;

class LiveCallStripSlot : public QWidget {
  Q_OBJECT
 public:
  struct Inputs {
    LiveCallController* call = nullptr;
    std::string vmName;
    std::optional<std::string> conversationID;
    LiveCallMorphGeometry* geometry = nullptr;
    // The host widget whose coordinates the geometry's button frame is in (the screen's header).
    QWidget* morphSpace = nullptr;
    std::function<bool()> reduceMotion;
  };
  explicit LiveCallStripSlot(Inputs inputs, QWidget* parent = nullptr);
  ~LiveCallStripSlot() override;

  void setChat(std::string vmName, std::optional<std::string> conversationID);
  LiveCallStripSlotModel& model() { return *model_; }
  // The strip while shown; null otherwise.
  LiveCallStrip* strip() const { return strip_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Whether the slot stands where it is drawn: inside its morph space, else in some parent.
  bool inPlace() const;
  // Starts following the call once the slot is in place (once).
  void startRendering();
  void render();
  void place();
  int stripHeight() const;

  Inputs inputs_;
  std::unique_ptr<LiveCallStripSlotModel> model_;
  QPointer<LiveCallStrip> strip_;
  QPointer<LiveCallMorphOverlay> overlay_;
  platform::ObservationRenderer* renderer_ = nullptr;
  int height_ = 0;
};

}  // namespace orvek
