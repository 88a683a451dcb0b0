#pragma once

// The in-app browser's web view: a QWebEngineView whose pages run the recordable browser's page script (in a script
// world of its own, in every frame) and whose context menu carries the page-editing commands above the page's own.
// It holds its page bridge and is the bridge's page host.
//
//   auto bridge = std::make_unique<BrowserPageBridge>(vmName, recorder, scheduler);
//   auto* view = new RecordableWebView(std::move(bridge), page, parent);   // installs the script and the channel
//
// Only the top frame's script reaches the host (over the web channel, in the script's world); sub-frames relay
// through it, numbered as they greet.

#include <QtCore/QUrl>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QMenu>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "App/RecordableBrowser/BrowserPageBridge.h"

class QWebChannel;
class QWebEnginePage;

namespace orvek {

class RecordableWebView final : public QWebEngineView, public BrowserPageHost {
  Q_OBJECT
 public:
  // The script world of the page script; page scripts of the main world cannot reach its channel.
  static constexpr quint32 kScriptWorld = 211;  // WebEngine allows ids up to 256
  // The page script's source (empty when the resource is missing).
  static const QString& pageScriptSource();

  // `page` (may be null: a page of the default profile) becomes the view's page, with the script installed.
  RecordableWebView(std::unique_ptr<BrowserPageBridge> bridge, QWebEnginePage* page, QWidget* parent = nullptr);
  ~RecordableWebView() override;

  BrowserPageBridge* bridge() const { return bridge_.get(); }
  // The web address a page's address stands for (a store may serve its pages under a scheme of its own), as the log
  // names the page; none: the address itself.
  std::function<QUrl(const QUrl&)> addressOf;
  // The commands the context menu would show now, with their object names; built by contextMenuEvent.
  QMenu* buildContextMenu();

  std::optional<std::string> currentURL() const override;
  std::optional<std::string> currentTitle() const override;
  void evaluate(const std::string& script, const BrowserFrame& frame, Result done) override;
  void focusPage() override;

  // The channel's side (called by the page script through the channel object).
  QVariant post(const QString& body, int frame, const QString& frameURL);
  void answer(int token, const QStringList& result);

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  std::unique_ptr<BrowserPageBridge> bridge_;
  QWebChannel* channel_ = nullptr;
  std::map<int, std::optional<std::string>> frameURLs_;
  std::map<int, Result> waiting_;
  int nextToken_ = 1;
};

}  // namespace orvek
