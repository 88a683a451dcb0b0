#pragma once

// The toolbar's call button and the switch confirmation of the window.
//
//   auto* button = new LiveCallToolbarButton(call, [this] { return requestForTheChatOnScreen(); }, bar, reduceMotion);
//   button->trackFrame(&geometry, header);          // reports its frame to the strip's morph
//   button->setChat(vmName, conversationID);        // when the screen shows another chat
//   new LiveCallSwitchConfirmation(call, rootWidget);  // once per window
//
// The button ("live-call-start", a phone of 28 × 24 at least) starts a call in the chat on screen, or, while a call
// runs, asks first through the controller's switch request. While the call is in this button's own chat it keeps
// its room but draws nothing and takes no clicks (the strip has grown out of it and shrinks back into it): it fades
// out as the call arrives and back in as the call leaves, along the strip's morph (`LiveCallMorphAnimation`). Its
// tooltip and the window's shortcut hint carry ⌃⌘L; without a controller it is hidden.
//
// The confirmation shows a window-modal question whenever the controller holds a switch request, over the window
// in front (else the first shown) among the windows that carry one:
// "End Call and Start New One" starts the held request (hanging up the running call), Cancel or closing it clears
// the request. Main thread only.

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtWidgets/QToolButton>

#include <functional>
#include <optional>

#include "App/LiveCall/LiveCallViewState.h"

#include <QtWidgets/QMessageBox>

class QGraphicsOpacityEffect;

namespace platform {
class ObservationRenderer;
}

namespace orvek {

class LiveCallToolbarButton : public QToolButton {
  Q_OBJECT
 public:
  // `request`: the request for the chat on screen (none: the button is disabled).
  LiveCallToolbarButton(LiveCallController* call, std::function<std::optional<LiveCallRequest>()> request,
                        QWidget* parent = nullptr, std::function<bool()> reduceMotion = {});
  ~LiveCallToolbarButton() override;
  // Records the button's frame, in `space`'s coordinates, into `geometry` whenever it moves or resizes.
  void trackFrame(LiveCallMorphGeometry* geometry, QWidget* space);
  // Reads the request again (the chat on screen changed).
  void refresh();
  // The chat on screen, for a host whose request names no chat while the call is already in it: the button then
  // stands in as the strip's placeholder for this chat. Without it the request's target is the chat.
  void setChat(std::string vmName, std::optional<std::string> conversationID);
  // Whether the button stands in as the strip's placeholder now (the call is in its chat).
  bool isPlaceholder() const { return placeholder_; }
  // The swap between the button and its placeholder, and the opacity the button is drawn at now.
  const LiveCallMorphAnimation& swap() const { return swap_; }
  double drawnOpacity() const { return opacity_; }

  QSize sizeHint() const override;

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void render();
  void renderSwap();
  void record();

  LiveCallController* call_;
  std::function<std::optional<LiveCallRequest>()> request_;
  LiveCallMorphGeometry* geometry_ = nullptr;
  QPointer<QWidget> space_;
  bool placeholder_ = false;
  struct Chat {
    std::string vmName;
    std::optional<std::string> conversationID;
  };
  std::optional<Chat> chat_;
  LiveCallMorphAnimation swap_;
  double opacity_ = 1;
  QGraphicsOpacityEffect* fade_ = nullptr;
  platform::ObservationRenderer* renderer_ = nullptr;
};

class LiveCallSwitchConfirmation : public QObject {
  Q_OBJECT
 public:
  // A child of `window` (any widget of the window); the question is modal to that window.
  LiveCallSwitchConfirmation(LiveCallController* call, QWidget* window);
  ~LiveCallSwitchConfirmation() override;
  // The question while it is shown.
  QMessageBox* box() const { return box_; }

 private:
  void render();
  // The confirmation that asks: the one of the window in front, else the first shown.
  LiveCallSwitchConfirmation* presenter() const;

  LiveCallController* call_;
  QPointer<QWidget> window_;
  QPointer<QMessageBox> box_;
};

}  // namespace orvek
