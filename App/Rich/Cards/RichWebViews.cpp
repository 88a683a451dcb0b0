#include "App/Rich/Cards/RichWebViews.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include "App/WebHost/WebEngineModule.h"

namespace orvek::RichWebViews {

namespace {

// The page of an MCP app where the web engine cannot be loaded: its view says why, and it never reports anything.
class UnavailableMcpAppWebPage final : public McpAppWebPage {
 public:
  UnavailableMcpAppWebPage(const McpAppWebPageOptions& options, const std::string& error)
      : view_(webEngineUnavailableView(error, nullptr)) {
    view_->resize(static_cast<int>(options.width), static_cast<int>(options.height));
  }
  ~UnavailableMcpAppWebPage() override { close(); }

  void load(const std::string&) override {}
  void runScript(const std::string&) override {}
  QWidget* view() override { return view_; }
  void close() override { stopAndDropView(view_); }

 private:
  QPointer<QWidget> view_;
};

}  // namespace

McpAppWebPageFactory mcpAppPageFactory(std::function<void(const std::string&)> log) {
  return [log](const McpAppWebPageOptions& options) -> std::unique_ptr<McpAppWebPage> {
    std::string error;
    if (const WebEngineModule* web = webEngineModule(&error)) return web->makeMcpAppPage(options, log);
    return std::make_unique<UnavailableMcpAppWebPage>(options, error);
  };
}

QUrl outputBaseURL() { return QUrl(QStringLiteral("orvek-view://output/")); }

QWidget* makeIframeWebView(const std::string& html, std::function<void(double)> onHeight,
                           std::function<void(const QUrl&)> openLink, QWidget* parent) {
  std::string error;
  if (const WebEngineModule* web = webEngineModule(&error)) {
    return web->makeIframeWebView(html, std::move(onHeight), std::move(openLink), parent);
  }
  return webEngineUnavailableView(error, parent);
}

}  // namespace orvek::RichWebViews
