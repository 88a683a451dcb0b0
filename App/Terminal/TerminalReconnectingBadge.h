#pragma once

// The badge a terminal session shows at the top of its pane while its connection is being re-established: a small
// busy indicator and "Reconnecting…" in a capsule. It fades in and out.

#include <QWidget>

class QGraphicsOpacityEffect;
class QPropertyAnimation;

namespace orvek {

class TerminalReconnectingBadge : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kFadeMilliseconds = 200;

  explicit TerminalReconnectingBadge(QWidget* parent = nullptr);

  // Shows or hides the badge, fading unless `animated` is false.
  void setPresented(bool presented, bool animated = true);
  bool isPresented() const { return presented_; }

 private:
  QWidget* capsule_ = nullptr;
  QGraphicsOpacityEffect* opacity_ = nullptr;
  QPropertyAnimation* fade_ = nullptr;
  bool presented_ = false;
};

}  // namespace orvek
