#pragma once

// One tool call of the agent as a compact card: the tool's emoji and a one-line title, a spinner until the result
// arrives (a chevron after), and the result's screenshot below the line. A click opens the screenshot, or the tool
// detail sheet of the call; "Show Tool Details" in the context menu always opens the sheet. A result that carries
// HTML output shows a card naming that output instead.
//
//   auto* view = new ToolUseView(toolUse, toolResult, host, parent);

#include <QtWidgets/QWidget>

#include <optional>

#include "App/Transcript/TranscriptCardModels.h"

class QAbstractButton;
class QMenu;

namespace orvek {

class ScreenshotView;

class ToolUseView : public QWidget {
  Q_OBJECT

 public:
  ToolUseView(MessageSnapshot message, std::optional<MessageSnapshot> toolResult, TranscriptCardHost host,
              QWidget* parent = nullptr);

  bool isRunning() const { return ToolUseModel::isRunning(toolResult_); }
  // The call line (null when the HTML output shows instead), the screenshot (null without one).
  QAbstractButton* line() const { return line_; }
  ScreenshotView* screenshot() const { return screenshot_; }
  QString title() const;

  // A click on the line: the screenshot in the image viewer, else the detail sheet.
  void open();
  void showToolDetails();
  QMenu* makeContextMenu(QWidget* parent);

 private:
  MessageSnapshot message_;
  std::optional<MessageSnapshot> toolResult_;
  TranscriptCardHost host_;
  QAbstractButton* line_ = nullptr;
  ScreenshotView* screenshot_ = nullptr;
  QWidget* htmlOutput_ = nullptr;
  QString title_;
};

}  // namespace orvek
