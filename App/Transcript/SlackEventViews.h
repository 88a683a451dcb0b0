#pragma once

// The transcript's views of Slack events: the one-line entry of a reaction or an action, the body of a Slack message,
// their shared header (the Slack mark, a label, a chevron and the open-in-Slack button) and the stored-message panel.
//
//   auto* line = new SlackEventLine(message, presentation, summary, links);     // "slack-event-reaction"
//   auto* body = new SlackMessageView(message, presentation, links);            // header, mrkdwn text, files
//
// A click on the header shows or hides the stored message text ("slack-event-raw"); the state is kept under
// "slack:" + message id in the transcript's row expansion (SlackViewLinks::rowExpansion), so a row made again comes back as the user left it. The open
// button logs "[SlackOpener] opening <url>" and hands the event's permalink to `openInSlack` (the desktop when none).

#include <QtCore/QUrl>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ChatModel/MessageSnapshot.h"
#include "ChatModel/SlackEventPresentation.h"
#include "ChatModel/SlackMrkdwn.h"

class QLabel;

namespace orvek {

class TranscriptRowExpansion;

struct SlackViewLinks {
  // Opens a Slack link (after the log line); empty: the desktop's handler.
  std::function<void(const QUrl&)> openInSlack;
  // The inline view of an image file of a message (path on the VM, message id); empty: the image is loaded from the
  // conversation's agent (the file's message URL) through the conversation screen's environment.
  std::function<QWidget*(const std::string& path, const std::string& messageID, QWidget* parent)> imageView;
  // Where the raw panel's state is kept (the transcript's); none: a view made again shows the message.
  TranscriptRowExpansion* rowExpansion = nullptr;
};

// The four-coloured mark, drawn in whatever square it is given.
class SlackMark : public QWidget {
 public:
  explicit SlackMark(QWidget* parent = nullptr);
  QSize sizeHint() const override { return {12, 12}; }
  // Paints the mark from the top-left of `box` with the unit min(width, height) / 24.
  static void paint(QPainter& painter, const QRectF& box);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The texts of the lines (HTML of styled runs; the names semibold in the primary colour).
namespace SlackEventText {
// "<user> reacted <emoji> to “<excerpt, 80 at most>” · <channel>" or "<user> clicked <label> · <channel>".
QString lineLabel(const SlackEventPresentation& slack, const QColor& primary);
// "<user> · <channel>".
QString messageHeaderLabel(const SlackEventPresentation& slack, const QColor& primary);
// The HTML of a list of mrkdwn runs.
QString runsHTML(const std::vector<SlackInline>& runs, const QColor& secondary);
}  // namespace SlackEventText

// Writes the log line, then opens `url` through `links.openInSlack` (the desktop's handler when empty); in fixture
// mode (the conversation screen's environment above `from` says so) nothing is opened.
void openSlackLink(const QUrl& url, const SlackViewLinks& links, const QObject* from = nullptr);

class SlackEventHeader : public QWidget {
  Q_OBJECT

 public:
  // The label's HTML for the palette's primary colour (made again when the palette changes).
  using LabelText = std::function<QString(const QColor& primary)>;
  SlackEventHeader(const SlackEventPresentation& slack, std::string messageID, LabelText labelHTML,
                   std::optional<QString> accessibilityLabel, SlackViewLinks links, QWidget* parent = nullptr);
  bool showsRaw() const { return showRaw_; }
  // What a click on the header does: flips the panel and writes it to the expansion set.
  void toggle();

 Q_SIGNALS:
  void rawToggled(bool shown);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void renderChevron();
  void renderLabel();

  LabelText labelText_;
  QLabel* label_ = nullptr;
  std::string key_;
  TranscriptRowExpansion* expansion_;
  bool showRaw_;
  QWidget* button_ = nullptr;
  QLabel* chevron_ = nullptr;
};

// The reaction or action line, hugging the trailing side ("slack-event-reaction" / "slack-event-action").
class SlackEventLine : public QWidget {
  Q_OBJECT

 public:
  SlackEventLine(const MessageSnapshot& message, const SlackEventPresentation& slack, const QString& accessibilityLabel,
                 SlackViewLinks links = {}, QWidget* parent = nullptr);
  SlackEventHeader* header() const { return header_; }

 private:
  SlackEventHeader* header_ = nullptr;
};

// The body of a Slack message bubble: header, the mrkdwn text ("slack-mrkdwn"), the files ("slack-files") and the
// stored text while asked.
class SlackMessageView : public QWidget {
  Q_OBJECT

 public:
  SlackMessageView(const MessageSnapshot& message, const SlackEventPresentation& slack, SlackViewLinks links = {},
                   QWidget* parent = nullptr);
  SlackEventHeader* header() const { return header_; }

 private:
  SlackEventHeader* header_ = nullptr;
};

// Slack mrkdwn as blocks: text, quotes with a bar, code on a rounded background.
QWidget* makeSlackMrkdwnText(const std::string& text, const SlackNames& names, QWidget* parent = nullptr);

}  // namespace orvek
