#pragma once

// What every bubble of the transcript shares, around a look supplied by the caller: the width and side of user and
// agent bubbles, text selection by dragging, the context menu (Copy, Share, Select Text, Fork from here, Open in
// Slack, the time), the copy button shown while the pointer is over the bubble (or the transcript's keyboard mark
// is on it), and one accessibility element.
//
//   ChatBubbleRow::Fields f;  f.isUser = true;  f.copyText = [group] { return joined(group); };
//   auto* row = new ChatBubbleRow(std::move(f), new UserTextBubble(text), context);
//
// The copy text is a closure, called only by Copy, Share, Select Text and the copy button. Main thread only.

#include <QtCore/QUrl>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "App/Transcript/CopyButton.h"
#include "Platform/Widgets/HoverChange.h"
#include "Platform/Instant.h"

class QMenu;
class QToolButton;

namespace platform {
class AppEventMonitors;
class Scheduler;
}  // namespace platform

namespace orvek {

class ReevalCounters;
class TextSelection;

// What a bubble takes from the transcript it is drawn in (MessageGroupContext, MessageGroupView.h, is the one kind),
// read each time the bubble needs it.
class ChatBubbleHost {
 public:
  virtual ~ChatBubbleHost() = default;
  // Where the bubble is counted as it is made; none: it is not.
  virtual ReevalCounters* bubbleCounters() const = 0;
  // With both, the bubble's text is selectable by dragging.
  virtual platform::AppEventMonitors* bubbleMonitors() const = 0;
  virtual platform::Scheduler* bubbleScheduler() const = 0;
  // The conversation's fork (empty: the menu offers no "Fork from here") and the opener of a chat-platform link.
  virtual const std::function<void(const std::string& messageID)>& bubbleFork() const = 0;
  virtual const std::function<void(const QUrl& url)>& bubbleOpenInSlack() const = 0;
};

class ChatBubbleRow : public QWidget {
  Q_OBJECT

 public:
  struct Fields {
    bool isUser = false;
    platform::Instant timestamp;
    std::function<std::string()> copyText;
    std::optional<std::string> forkMessageID;
    bool showsCopyButton = false;
    std::optional<QUrl> openInSlack;
    QString accessibilityLabel;
  };

  ChatBubbleRow(Fields fields, QWidget* content, std::shared_ptr<const ChatBubbleHost> context,
                QWidget* parent = nullptr);
  ~ChatBubbleRow() override;

  const Fields& fields() const { return fields_; }
  void setAccessibilityLabel(const QString& label);
  QWidget* bubble() const { return bubble_; }
  // Puts `content` (made inside bubble(), or handed over) in the bubble, under its text selection.
  void setContent(QWidget* content);
  // The copy button, once the pointer has come over the row (none before).
  QToolButton* copyButton() const { return copyButton_; }
  // The selection inside the bubble, when its text is selectable.
  TextSelection* selection() const { return selection_.get(); }

  // The context menu, built anew.
  QMenu* makeContextMenu(QWidget* parent);
  // Copy: the selected text when there is some, else the copy text.
  void copy();
  // Asks the transcript's presenter for the Select Text sheet with the copy text; false without a presenter.
  bool selectText();
  // Saves the copy text through a file dialog (the desktop has no share sheet).
  void share();

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void placeCopyButton();
  // Made on the turn after the pointer first came over the row, not inside the enter event.
  void makeCopyButton();
  // The copy button shows while the pointer is over the row or the transcript's keyboard mark is on it.
  void showCopyButtonWhileNeeded();

  Fields fields_;
  std::shared_ptr<const ChatBubbleHost> context_;
  QWidget* bubble_;
  QWidget* selectionView_ = nullptr;
  MessageHover hover_;
  bool pointerOver_ = false;
  bool keyboardMarked_ = false;
  MessageCopyButton* copyButton_ = nullptr;  // goes before hover_, which it watches
  std::unique_ptr<TextSelection> selection_;
  platform::HoverChange makeCopyButton_{[this] { makeCopyButton(); }};
};

}  // namespace orvek
