#pragma once

// The web view behind one MCP app session, as the session sees it. The app's page (QtWebEngine, McpAppWebEngine.h)
// runs the app's document in a view of its own with an off-the-record profile, with a bridge that makes the page's
// `window.parent.postMessage` reach `onMessage` as JSON text and trusted presses reach `onPress`; tests put a fake
// page behind the same interface.

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <string>

namespace orvek {

class McpAppWebPage {
 public:
  virtual ~McpAppWebPage() = default;

  // Loads the document once; the bridge is in place before any page script runs.
  virtual void load(const std::string& html) = 0;
  // Runs a script in the page's main world; scripts run in call order.
  virtual void runScript(const std::string& script) = 0;
  // The view to place in a card or a sheet; owned by the page until it is parented.
  virtual QWidget* view() = 0;
  // Stops reporting and drops the view.
  virtual void close() = 0;

  // Text the page's main frame posted through window.parent.postMessage (JSON.stringify of the value).
  std::function<void(const std::string& text)> onMessage;
  // A trusted press in the page (mouse button, click or a key other than the modifier and focus keys).
  std::function<void()> onPress;

 protected:
  // What every page's close does: reporting stops, and its view leaves the card or sheet it was in and goes.
  template <typename View>
  void stopAndDropView(QPointer<View>& view) {
    onMessage = nullptr;
    onPress = nullptr;
    if (view) {
      view->setParent(nullptr);
      view->deleteLater();
    }
    view = nullptr;
  }
};

struct McpAppWebPageOptions {
  double width = 320;
  double height = 300;
  std::string accessibleName;
};

using McpAppWebPageFactory = std::function<std::unique_ptr<McpAppWebPage>(const McpAppWebPageOptions&)>;

}  // namespace orvek
