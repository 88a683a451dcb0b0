#pragma once

// The in-app browser's web view: a QWebEngineView whose pages run the recordable browser's page script (in a script
// world of its own, in every frame) and whose context menu carries the page-editing commands above the page's own.
// It holds its page bridge and is the bridge's page host.
//
//   auto bridge = std::make_unique<BrowserPageBridge>(vmName, recorder, scheduler);
//   auto* view = new RecordableWebView(std::move(bridge), page, parent);   // installs the script and the channel
//
// The top frame's script reaches the host over the web channel, in the script's world. A sub-frame's script writes its
// messages to its console as lines that begin with this view's host key, which only the script's world holds (no page
// can read another world's console); the page hands those lines to takeConsoleLine() and never logs them. Each
// sub-frame is known by its own call key and numbered as it greets; its messages are attributed to it alone, with the
// address its own script saw. The host's calls for a sub-frame go through the top frame's script, posted to that
// frame's window and origin only, and carry the frame's call key.

#include <QtCore/QUrl>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QMenu>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "App/RecordableBrowser/BrowserPageBridge.h"

class QJsonObject;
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

  // The channel's side: a message of the main frame's script.
  QVariant post(const QString& body);
  // A console line of one of the view's frames; true when it was the script's (it is then never logged).
  bool takeConsoleLine(const QString& line);

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  std::unique_ptr<BrowserPageBridge> bridge_;
  QWebChannel* channel_ = nullptr;
  struct SubFrame {
    int id = 0;
    QString tag;     // how the top frame's script finds the frame's window
    QString origin;  // the origin the host's calls are posted to
    std::string url;
  };
  struct Waiting {
    QString callKey;  // the frame that must answer
    Result done;
  };
  void receiveFromSubFrame(const QJsonObject& line);
  QString hostKey_;
  std::map<QString, SubFrame> subFrames_;  // by call key
  std::map<int, QString> callKeys_;        // frame number to call key
  std::map<int, Waiting> waiting_;
  int nextToken_ = 1;
  int nextFrame_ = 1;
};

}  // namespace orvek
