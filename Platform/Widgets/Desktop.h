#pragma once

// The desktop's side of the app: the programs the desktop has set up for web addresses, other links and local files,
// the file manager, and the programs the app starts. Every hand-over answers whether something took it and, when
// nothing did, why (a sentence for the user), so no command does nothing without saying so.
//
//   platform::openOrExplain(url, "the sign-in page");                // false, and an alert says why, when refused
//   platform::revealOrExplain({file}, "the saved profile", view);    // the file manager shows the file
//   if (!platform::Desktop::current().open(url)) ...                // the answer alone, for callers that explain
//
// One desktop serves the process: the system's (QDesktopServices, QProcess, xdg-mime and the file manager's D-Bus
// interface) unless a composition or a test puts another in place for a scope (ScopedDesktop). Main thread only.

#include <functional>
#include <string>
#include <vector>

#include <QtCore/QUrl>

class QWidget;

namespace platform {

// What the desktop answered to one hand-over.
struct HandOver {
  bool taken = true;
  // Why nothing took it, said to the user ("No web browser is set up on this computer."); empty when taken.
  std::string why;

  static HandOver accepted() { return {}; }
  static HandOver refused(std::string why) { return {false, std::move(why)}; }
  explicit operator bool() const { return taken; }
};

class Desktop {
 public:
  virtual ~Desktop() = default;

  // Hands a web address, a link of another scheme ("ssh://", "mailto:") or a local file or folder ("file:") to the
  // program the desktop has set up for it.
  virtual HandOver open(const QUrl& url) = 0;
  // Starts `program` on its own with exactly these arguments (no shell reads them); it outlives the app.
  virtual HandOver start(const std::string& program, const std::vector<std::string>& arguments) = 0;
  // Whether the desktop names a program for links of this scheme ("ssh").
  virtual bool handlesScheme(const std::string& scheme) = 0;
  // Shows the files (or folders) selected in the file manager, else opens the first one's folder; `done` gets the
  // answer later, on the main thread.
  virtual void reveal(const std::vector<std::string>& paths, std::function<void(HandOver)> done) = 0;

  // The process's desktop: the installed one, else the system's.
  static Desktop& current();
  // Puts `desktop` in place (null: the system's again) and answers the one it replaced (null for the system's).
  static Desktop* install(Desktop* desktop);
};

// The system's desktop.
Desktop& systemDesktop();

// Puts a desktop in place for its lifetime.
class ScopedDesktop {
 public:
  explicit ScopedDesktop(Desktop& desktop) : previous_(Desktop::install(&desktop)) {}
  ~ScopedDesktop() { Desktop::install(previous_); }
  ScopedDesktop(const ScopedDesktop&) = delete;
  ScopedDesktop& operator=(const ScopedDesktop&) = delete;

 private:
  Desktop* previous_;
};

// The hand-overs of user commands: when nothing takes one, an alert over `near`'s window (the active window when
// null) says "Couldn't open " + `what` + "." and gives the desktop's reason. `what` names what the user asked for
// ("the link", "the sign-in page", "a terminal on dev.example.com"). They answer whether the hand-over was taken.
bool openOrExplain(const QUrl& url, const std::string& what, QWidget* near = nullptr);
bool startOrExplain(const std::string& program, const std::vector<std::string>& arguments, const std::string& what,
                    QWidget* near = nullptr);
// The answer comes later; the alert, when one is needed, too.
void revealOrExplain(const std::vector<std::string>& paths, const std::string& what, QWidget* near = nullptr);
// The alert alone, for a hand-over the caller made itself (object name "desktop-hand-over-failed").
void explainRefusal(const std::string& what, const HandOver& answer, QWidget* near = nullptr);

}  // namespace platform
