#pragma once

// The row of one call of the agent's "message_user" tool, and the views other screens build around it.
//
//   auto* row = new orvek::MessageUserRow(call, message, accessibilityLabel, context);
//
// By the call's presentation the row is a status line ("Sending…", "Sending attachments…", "Not sent."), the
// failure card, the reaction note, or the bubble: the quoted reply target, the text typed in at 150 characters a
// second when the message just arrived (selectable as one text with its attachments' names), and the attachments
// (images inline, other files as chips that download and open the file). Main thread only.
//
//   MessageUserReactionsRow   the agent's emoji reactions under a message

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/Transcript/MessageUserParts.h"
#include "App/Transcript/SelectableTextView.h"
#include "App/Transcript/TextSelection.h"
#include "ChatModel/MessageSnapshot.h"
#include "Platform/Instant.h"
#include "Platform/Scheduler.h"
#include "Platform/TaskScope.h"
#include "Transcript/MessageUserCall.h"

class QLabel;
class QMenu;
class QVBoxLayout;

namespace platform {
class AppEventMonitors;
}

namespace orvek {

class ElidedText;

// What a message-user row takes from its surroundings.
struct MessageUserRowContext {
  // Shows another transcript message by id; absent when the host offers none.
  std::function<void(const std::string& messageID)> jumpToMessage;
  // When each message's text began to type itself in (wall time), by tool-use message id.
  std::map<std::string, platform::Instant> typingStarts;
  // The fixture mode's typing duration (MessageUserTyping::secondsOverride).
  std::optional<double> typingSecondsOverride;
  // Drops the cached sizes of the row before it changes height; may be empty.
  std::function<void()> invalidateRowSize;
  // The VM agent's base URL and the account's token, for attachments.
  std::optional<std::string> agentURL;
  std::optional<std::string> authToken;
  // The network services attachments are fetched with.
  Net::ServicesPtr net;
  // Hands a downloaded file (or its folder) to the desktop; empty: the desktop's default handler.
  MessageFileOpening::Open openLocal;
  // The app's event monitors: with them (and the clock) the bubble's text is selectable.
  platform::AppEventMonitors* monitors = nullptr;
  // The app's clock: the typing runs on it. None: the text shows whole and is not selectable.
  platform::Scheduler* scheduler = nullptr;
};

// A flat button whose label is its child widgets.
class ContentButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit ContentButton(QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override;
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The text of a call, typed in while its typing runs and whole afterwards.
class MessageUserTypedText : public SelectableTextView {
  Q_OBJECT
 public:
  // The typing runs on `clock`; without one the text shows whole.
  MessageUserTypedText(const MessageUserCall& call, std::optional<platform::Instant> typingSince,
                       std::optional<double> typingSecondsOverride, platform::Scheduler* clock,
                       QWidget* parent = nullptr);
  bool isTyping() const { return typing_; }
  std::size_t visibleCharacters() const { return visible_; }
  // "typing" while characters are still hidden, else empty.
  QString accessibilityValue() const;

 private:
  void frame();

  MessageUserTyping::Styled full_;
  std::size_t total_ = 0;
  std::optional<platform::Instant> since_;
  std::optional<double> override_;
  platform::Scheduler* clock_;
  bool typing_ = false;
  std::size_t visible_ = 0;
  platform::ScopedTimer tick_;
};

class MessageUserRow : public QWidget {
  Q_OBJECT
 public:
  MessageUserRow(MessageUserCall call, MessageSnapshot message, QString accessibilityLabel,
                 MessageUserRowContext context, QWidget* parent = nullptr);
  ~MessageUserRow() override;

  MessageUserCall::Presentation presentation() const { return call_.presentation(); }
  // The bubble's selection, when its text is selectable.
  TextSelection* selection() const { return selection_.get(); }
  bool isFailureExpanded() const { return failureExpanded_; }
  QMenu* makeBubbleMenu(QWidget* parent);

  static QString sendingText(const MessageUserCall& call);

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QWidget* statusLine(const QString& text, const char* identifier);
  QWidget* bubble();
  QWidget* quote();
  QWidget* reactionNote();
  QWidget* failureCard();
  QWidget* attachments(QWidget* parent);
  void renderFailure();

  MessageUserCall call_;
  MessageSnapshot message_;
  QString accessibilityLabel_;
  MessageUserRowContext context_;
  std::unique_ptr<TextSelection> selection_;
  QWidget* bubble_ = nullptr;
  QWidget* card_ = nullptr;
  QWidget* cardDetails_ = nullptr;
  ElidedText* cardLine_ = nullptr;
  SelectableTextView* cardText_ = nullptr;
  QLabel* cardChevron_ = nullptr;
  bool failureExpanded_ = false;
  platform::TaskScope tasks_;
};

// The chips sit at the trailing edge; the view that stacks the row under a message moves it up by kOverlap points,
// over the bottom of that message.
class MessageUserReactionsRow : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kOverlap = 10;
  explicit MessageUserReactionsRow(std::vector<MessageUserReaction> reactions, QWidget* parent = nullptr);
  static QString accessibilityText(const std::vector<MessageUserReaction>& reactions);
};

}  // namespace orvek
