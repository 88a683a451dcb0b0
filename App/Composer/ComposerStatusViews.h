#pragma once

// Small views around a send: the stop glyph with its spinning arc, the composer's stop button that asks before it
// stops the agent, and the row that echoes sent messages until the transcript shows them.
//
//   auto* stop = new ComposerStopButton(model, 26, parent);   // "Stop Drevan?" → cancelAgentTurn()
//   auto* first = new PendingFirstMessageRow(composer, parent);          // the transcript footer's first slot
//   auto* sends = new PendingSendsRow({composer, delivery}, parent);      // the messages sent into an open one

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace platform {
class FrameClock;
}

namespace orvek {

class ChannelComposerSession;
class ChannelDeliveryState;
class ChannelViewModel;

// A quarter arc that turns once every 1.2 s, twice as fast while cancelling; it never takes clicks and turns only
// while it is shown. It repaints only itself, 30 times a second (12 degrees a frame at the normal speed), and pauses
// while its window is minimised or not shown.
class SpinnerArcView : public QWidget {
  Q_OBJECT

 public:
  explicit SpinnerArcView(QWidget* parent = nullptr);
  void setCancelling(bool cancelling);
  bool isCancelling() const { return cancelling_; }
  // Seconds per turn of the running animation; 0 while it does not turn.
  double turnSeconds() const;
  // The clock that paces the turning.
  platform::FrameClock* frameClock() const { return spin_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void restartSpin();
  bool cancelling_ = false;
  double angle_ = 0;
  double turn_ = 1.2;
  platform::FrameClock* spin_;
};

// The stop glyph: the arc and, over it, a red rounded square (grey while cancelling).
class StopButton : public QWidget {
  Q_OBJECT

 public:
  StopButton(bool cancelling, double size, QWidget* parent = nullptr);
  void setCancelling(bool cancelling);
  SpinnerArcView* spinner() const { return spinner_; }
  // The square's side and corner radius.
  double squareSide() const { return size_ * 0.375; }
  double squareRadius() const { return size_ * 0.09; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  bool cancelling_ = false;
  double size_;
  SpinnerArcView* spinner_;
};

// The composer's stop control: asks "Stop Drevan?" and only "Stop" cancels the agent's turn.
class ComposerStopButton : public QAbstractButton {
  Q_OBJECT

 public:
  ComposerStopButton(std::shared_ptr<ChannelViewModel> model, double size, QWidget* parent = nullptr);
  // The confirmation; tests replace it (true: the user chose "Stop").
  std::function<bool(QWidget* parent)> confirm;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void render();
  std::shared_ptr<ChannelViewModel> model_;
  StopButton* glyph_;
};

// Sent texts echoed in the bubble the transcript will show them in, each with its status ("Sending…", then
// "Sent · syncing…"), until the transcript has them; hidden while none is on its way.
class PendingBubblesRow : public QWidget {
  Q_OBJECT

 protected:
  struct Entry {
    std::string text;
    bool accepted = false;
  };
  explicit PendingBubblesRow(QWidget* parent);
  void showEntries(const std::vector<Entry>& entries);

 private:
  struct Bubble {
    QWidget* row = nullptr;
    QVBoxLayout* stack = nullptr;
    QWidget* text = nullptr;
    QLabel* status = nullptr;
    std::string shownText;
  };
  std::vector<Bubble> bubbles_;
};

// The first message of a new conversation while it is being sent (the composer keeps it alive).
class PendingFirstMessageRow : public PendingBubblesRow {
  Q_OBJECT

 public:
  explicit PendingFirstMessageRow(std::shared_ptr<const ChannelComposerSession> composer, QWidget* parent = nullptr);

 private:
  std::shared_ptr<const ChannelComposerSession> composer_;
};

// The messages sent into an open conversation that its transcript does not show yet; none while a first message is
// on its way (that row shows it). Each part keeps its conversation model alive.
class PendingSendsRow : public PendingBubblesRow {
  Q_OBJECT

 public:
  struct Parts {
    std::shared_ptr<const ChannelComposerSession> composer;
    std::shared_ptr<const ChannelDeliveryState> delivery;
  };
  explicit PendingSendsRow(Parts parts, QWidget* parent = nullptr);

 private:
  Parts parts_;
};

}  // namespace orvek
