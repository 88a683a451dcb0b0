#pragma once

// The transcript card of a tool result that carries a self-contained HTML page: a header (✨, the title, the
// full-screen symbol) that opens the page in a viewer tab, a context menu with "Open in New Tab" and "Copy HTML",
// and the prepared page inline, its height following the page between 80 and 600 points.
//
//   auto* card = new OutputIframeCard(data, host, parent);
//
// Main thread only; preparation runs as a task of the card.

#include <QtCore/QUrl>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ChatModel/OutputIframeData.h"
#include "Platform/TaskScope.h"

class QLabel;
class QVBoxLayout;

namespace platform {
class UrlSession;
}

namespace orvek {

class PreparedPageCache;

struct OutputIframeCardHost {
  std::optional<std::string> drevanURL;
  std::optional<std::string> authToken;
  std::shared_ptr<platform::UrlSession> session;  // library downloads; none: a page with libraries fails
  PreparedPageCache* cache = nullptr;             // none: nothing is kept
  std::function<void()> invalidateRowSize;
  // Opens the page in a viewer tab of the window; false when the window offers no tabs (yet). None, or false: the
  // full-screen sheet.
  std::function<bool(const std::string& html, const std::string& title)> openInNewTab;
  std::function<void(const QUrl&)> openLink;  // clicked http(s) links; none: the desktop's opener
  // Makes the web view (tests put a plain widget); none: the app's HTML output view.
  std::function<QWidget*(const std::string& html, std::function<void(double)> onHeight, QWidget* parent)> makeWebView;
  // Copies text; none: the app's clipboard.
  std::function<void(const std::string&)> copy;
};

class OutputIframeCard : public QWidget {
  Q_OBJECT

 public:
  static constexpr double kMinHeight = 80;
  static constexpr double kMaxHeight = 600;
  static constexpr double kInitialHeight = 240;

  OutputIframeCard(OutputIframeData data, OutputIframeCardHost host, QWidget* parent = nullptr);
  ~OutputIframeCard() override;

  // The trimmed title, or "HTML Output".
  static QString displayTitle(const OutputIframeData& data);
  const std::string& currentPage() const { return prepared_ ? *prepared_ : data_.html; }
  double contentHeight() const { return contentHeight_; }
  bool failed() const { return failed_; }
  bool isPrepared() const { return prepared_.has_value(); }

  void applyHeight(double reported);
  void openInNewTab();
  void copyHTML();
  QWidget* fullScreenSheet() const { return sheet_; }

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void showPrepared(std::string page);
  void showFailure();

  OutputIframeData data_;
  OutputIframeCardHost host_;
  std::optional<std::string> prepared_;
  bool failed_ = false;
  double contentHeight_ = kInitialHeight;
  QVBoxLayout* bodyLayout_ = nullptr;
  QWidget* preparing_ = nullptr;
  QWidget* failure_ = nullptr;
  QWidget* webView_ = nullptr;
  QWidget* sheet_ = nullptr;
  platform::TaskScope tasks_;
};

}  // namespace orvek
