#pragma once

// The copy control of code blocks and chat messages: copies a string and shows a check mark ("Copied") for 1.5 s.
//
//   auto* button = new CopyButton([text] { return text; }, "code-copy", "Copy code", false, parent);
//   attachCodeBlockCopyOverlay(codeFrame, code);          // top-right button, shown while the pointer is over it
//
//   MessageHover hover;                                   // the bubble row sets it from its enter/leave events
//   auto* copy = new MessageCopyButton(hover, isUser, [m] { return m.text; }, row);
//   copy->place(bubbleRect, row->size());                 // centred below a user bubble, or at the row's end
//
// Each click copies (through the clipboard queue) and starts its own 1.5 s timer on the main queue; the earliest one
// to run clears the check mark. A button that is not `visible` keeps its place in the layout. A new button shows
// itself on the next main-queue turn at the earliest, never while it is being made.

#include <QtCore/QRectF>
#include <QtWidgets/QToolButton>

#include <functional>
#include <optional>
#include <string>

#include "Platform/Observation.h"
#include "Platform/TaskScope.h"

namespace orvek {

// The copied state of one button: true for 1.5 s after each click's copy.
class CopyButtonModel {
 public:
  static constexpr double kCopiedSeconds = 1.5;

  explicit CopyButtonModel(std::function<std::string()> text);
  ~CopyButtonModel();

  // Copies text() now and shows the check mark. Main thread.
  void copy();
  bool copied() const { return copied_.get(); }

 private:
  std::function<std::string()> text_;
  platform::Observed<bool> copied_{false};
  platform::TaskScope tasks_;  // last, so it ends first: a timer due after the button went does nothing
};

class CopyButton : public QToolButton {
  Q_OBJECT

 public:
  // `bordered`: the compact, outlined message look (22 x 20); otherwise the roomier code-block look (26 x 24, 4 pt
  // padding).
  CopyButton(std::function<std::string()> text, QString accessibilityID, QString accessibilityName, bool bordered,
             QWidget* parent = nullptr);

  // Whether the button shows while nothing has just been copied.
  void setShown(bool shown);
  CopyButtonModel& model() { return model_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  // While suppressed the button is hidden whatever its state.
  void setSuppressed(bool suppressed);

 private:
  void render();

  CopyButtonModel model_;
  QString name_;
  bool bordered_;
  bool shown_ = true;
  bool suppressed_ = false;
  // Until its first main-queue turn the button stays hidden whatever its state (see the constructor).
  bool firstTurnDone_ = false;
  platform::TaskScope tasks_;  // last, so the first turn's render does nothing once the button is gone
};

// Lays a code-block copy button ("code-copy", "Copy code") over the top-right corner of `block`, shown while the
// pointer is over the block or the transcript's keyboard mark is on its message (and for the rest of a copy's 1.5 s).
// The button is made when the pointer (or the mark) first comes over the block.
void attachCodeBlockCopyOverlay(QWidget* block, std::string text);

// Whether the pointer is over a chat bubble row; setting the current value notifies no one.
class MessageHover {
 public:
  bool isHovering() const { return hovering_.get(); }
  void setHovering(bool hovering) { hovering_.set(hovering); }

 private:
  platform::Observed<bool> hovering_{false};
};

// The centre of a message's copy button in its row overlay: below a user bubble (in the row's 22 pt bottom padding),
// or over the lower trailing part of the row otherwise. Without the bubble's bounds the whole overlay counts.
QPointF messageCopyButtonCenter(bool isUser, const std::optional<QRectF>& bubble, QSizeF overlay);

// The copy button of a chat bubble ("message-copy", "Copy message"): on screen only while the row is hovered. The
// hover object must outlive the button (the row owns both).
class MessageCopyButton : public CopyButton {
  Q_OBJECT

 public:
  MessageCopyButton(MessageHover& hover, bool isUser, std::function<std::string()> text, QWidget* row);
  // Moves the button to its place for the bubble's bounds in the row (none: the whole row).
  void place(const std::optional<QRectF>& bubble, QSizeF overlay);

 private:
  bool isUser_;
};

}  // namespace orvek
