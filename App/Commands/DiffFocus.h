#pragma once

// Keeps the keyboard on a diff while the user reads it, so its plain keys ("." "," ">" "<" "v") reach the window's
// diff keys rather than a text field elsewhere.
//
// DiffFocusAnchor is an invisible widget laid behind a diff viewer's whole content with the content's size: every
// click goes through it to what lies above, yet it can hold the keyboard focus. When it is shown in a main window it
// becomes that window's anchor (DiffKeys::anchor) and, one main-queue turn later, takes the focus; a click on an
// inert part of the diff while a text field outside it has the focus gives the focus back to it (DiffKeys).
//
// DiffKeysRegistration is what a diff viewer wraps around its content: it lays the anchor behind it and registers
// the viewer's command handler with the window's diff keys while the content is on screen and its deck slot, when it
// has one, is the active one; it removes only its own registration when either ends or when it goes.
//
//   new DiffKeysRegistration(viewerContent, [viewer](DiffNavCommand c) { viewer->perform(c); }, slot);
//
// Main thread only.

#include <QtCore/QPointer>
#include <QtCore/QUuid>
#include <QtWidgets/QWidget>

#include <memory>

#include "App/Commands/DiffKeys.h"

namespace orvek {

class DeckSlot;

class DiffFocusAnchor : public DiffKeysAnchor {
  Q_OBJECT
 public:
  // A child of `content`, below its other children, with its size.
  explicit DiffFocusAnchor(QWidget* content);

  bool isShown() const { return shown_; }
  // Turning it on attaches the anchor to its window's diff keys (and takes the focus a turn later).
  void setShown(bool shown);
  // Takes the keyboard focus of its window unless it holds it already; logs where the focus came from.
  void takeFocus() override;
  // Whether `view` lies hidden behind this diff: in the same window, outside the diff's content, with its centre
  // inside the anchor's area.
  bool covers(const QWidget* view) const;
  // Makes this the anchor of its main window's diff keys; the focus follows a turn later. Nothing outside a main
  // window or while not shown.
  void attach();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  bool shown_ = true;
};

class DiffKeysRegistration : public QObject {
  Q_OBJECT
 public:
  DiffKeysRegistration(QWidget* content, DiffKeys::Perform perform, std::shared_ptr<DeckSlot> slot = nullptr);
  ~DiffKeysRegistration() override;

  DiffFocusAnchor* anchor() const { return anchor_; }
  const QUuid& token() const { return token_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void sync();
  DiffKeys* keys() const;

  QPointer<QWidget> content_;
  DiffKeys::Perform perform_;
  std::shared_ptr<DeckSlot> slot_;
  QPointer<DiffFocusAnchor> anchor_;
  QPointer<DiffKeys> registeredWith_;
  QUuid token_ = QUuid::createUuid();
};

}  // namespace orvek
