#pragma once

// What a terminal pane shows in place of the terminal once the session's shell has exited: a terminal symbol,
// "Session Ended", "The shell exited." and a "New Session" button that starts a new session in its place.

#include <QWidget>

#include <functional>

class QPushButton;

namespace orvek {

class TerminalSessionEndedView : public QWidget {
  Q_OBJECT

 public:
  explicit TerminalSessionEndedView(std::function<void()> onNewSession, QWidget* parent = nullptr);

  QPushButton* newSessionButton() const { return button_; }

 private:
  std::function<void()> onNewSession_;
  QPushButton* button_ = nullptr;
};

}  // namespace orvek
