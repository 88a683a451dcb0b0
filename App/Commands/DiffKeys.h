#pragma once

// The plain keys of a main window's diff: the diff view on screen registers its command handler here, and the Diff
// menu's items (whose key equivalents are the plain keys ".", ",", ">", "<" and "v") send their commands through it.
// A registration carries the registering view's token, so the latest registration wins and a view that goes away
// removes only its own. Keys typed into an editable text field never reach the menu: text fields take printable
// keys for themselves, and `passesToText` says when the window must hand a key to the focused field instead.
//
//   DiffKeys& keys = DiffKeys::of(mainWindow);
//   keys.registerHandler(token, [&](DiffNavCommand c) { viewer.perform(c); });
//   keys.isActive();            // registered and the window's selected tab is a diff (observed)
//   keys.send(DiffNavCommand::nextChange);
//
// Main thread only.

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QUuid>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

#include "AppCore/Git/DiffNavigation.h"
#include "Platform/Observation.h"

namespace orvek {

class CommandRouter;
class MainWindow;

// What a click on the window's diff hands the keyboard focus back to: the invisible anchor laid behind the diff shown
// last (DiffFocusAnchor, DiffFocus.h, is the one kind).
class DiffKeysAnchor : public QWidget {
 public:
  using QWidget::QWidget;
  // Takes the keyboard focus of its window unless it holds it already.
  virtual void takeFocus() = 0;
};

class DiffKeys : public QObject {
  Q_OBJECT
 public:
  using Perform = std::function<void(DiffNavCommand)>;

  explicit DiffKeys(CommandRouter& router, QObject* parent = nullptr);

  // The window's diff keys, made on first use and released with the window.
  static DiffKeys& of(MainWindow& window);

  void registerHandler(const QUuid& token, Perform perform);
  void unregisterHandler(const QUuid& token);
  bool isRegistered() const { return registered_.get(); }

  // True while a handler is registered and the window's selected tab is a diff (observed reads).
  bool isActive() const;
  // Runs the handler with the command while active and no modal dialog is open; false when nothing ran.
  bool send(DiffNavCommand command);

  // The focus anchor laid behind the diff shown last in this window (DiffFocus.h); none once it is gone.
  void setAnchor(DiffKeysAnchor* anchor);
  DiffKeysAnchor* anchor() const;

  // A left click inside the anchored diff while a text field outside it has the focus: the diff takes the focus
  // back one main-queue turn later, unless the click moved the focus itself or landed in the focused field.
  // `window` is the Qt window the click happened in, `globalPos` where. The first registration watches every
  // click of the application through this.
  void handleMouseDown(QWidget* window, const QPoint& globalPos);

  // Whether the show-viewed option gives "v" its command.
  std::function<bool()> showViewed = [] { return false; };
  // Whether a modal dialog or sheet is open over the app; the diff then takes no keys.
  std::function<bool()> modalOpen;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  CommandRouter& router_;
  QPointer<DiffKeysAnchor> anchor_;
  bool watchingClicks_ = false;
  const QEvent* lastPress_ = nullptr;
  std::optional<std::pair<QUuid, Perform>> handler_;
  platform::Observed<bool> registered_{false};
};

}  // namespace orvek
