#pragma once

// The whole input and output of the agent's tool calls. One call opens straight on its screen; any other number
// opens as a list whose rows push a call's screen, with a back button to return. A call's screen shows a header
// line, the input (the patch tool's operations, patch text or plain text), the HTML output, a screenshot, and the
// output or a running note; long texts are capped and open whole in a full-text sheet.
//
//   ToolDetailSheets::install(transcriptHost, presenter, environment);   // presents a sheet per request

#include <QtCore/QUrl>
#include <QtWidgets/QDialog>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "App/Transcript/ToolCallViews.h"
#include "App/Transcript/ToolDetailRequest.h"

class QLabel;
class QPushButton;
class QStackedWidget;

namespace orvek {

class MessageSheetPresenter;

class ToolDetailSheet : public QDialog {
  Q_OBJECT

 public:
  enum class Content { call, list };

  ToolDetailSheet(std::vector<MessageSnapshot> messages, ToolResultMap toolResults,
                  const ToolCallEnvironment& environment, QWidget* parent = nullptr);

  // One call: its screen; any other count: the list.
  static Content contentFor(const std::vector<ToolGroupCall>& calls) {
    return calls.size() == 1 ? Content::call : Content::list;
  }
  // The title of a call's screen: the tool's emoji, a space and its name ("tool" without one).
  static std::string screenTitle(const ToolGroupCall& call);
  // Where a call's screenshot loads from: the agent URL with the screenshot path appended to its path. None
  // without an agent URL or when the result has no screenshot.
  static std::optional<QUrl> screenshotURL(const std::optional<std::string>& drevanURL,
                                           const std::optional<std::string>& screenshotPath);

  Content content() const { return content_; }
  const std::vector<ToolGroupCall>& calls() const { return calls_; }
  // The ids of the screens pushed over the list.
  const std::vector<std::string>& path() const { return path_; }
  QString title() const;

  // Pushes the screen of a call (a list row's action); an id that names no call shows an empty screen.
  void push(const std::string& callID);
  // Returns to the list.
  void back();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void colorIcons();
  void showTop();
  QWidget* makeList();
  QWidget* makeScreen(const ToolGroupCall* call);

  std::vector<ToolGroupCall> calls_;
  ToolResultMap toolResults_;
  ToolCallEnvironment environment_;
  Content content_;
  std::vector<std::string> path_;
  QStackedWidget* stack_;
  QLabel* title_;
  QPushButton* back_;
  QPushButton* close_ = nullptr;
  QWidget* list_ = nullptr;
  QString listTitle_;
};

// The content of one call's screen.
class ToolCallDetailView : public QWidget {
  Q_OBJECT

 public:
  ToolCallDetailView(const MessageSnapshot& message, const std::optional<MessageSnapshot>& result,
                     const ToolCallEnvironment& environment, QWidget* parent = nullptr);
};

namespace ToolDetailSheets {

// Builds the ToolDetailSheet of a request with the environment, taking the token of the screen the container is in
// at the time the sheet opens. The environment must outlive the container.
std::function<QDialog*(const ToolDetailRequest&, QWidget* parent)> factory(QWidget* container,
                                                                          const ToolCallEnvironment& environment);

// Shows a ToolDetailSheet over the container's window while the presenter's toolDetail holds a request, one sheet
// per request id; dismissing the sheet clears the request. The presenter and environment must outlive the container.
void install(QWidget* container, MessageSheetPresenter& presenter, const ToolCallEnvironment& environment);

}  // namespace ToolDetailSheets

}  // namespace orvek
