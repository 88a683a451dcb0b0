#pragma once

// Everything the app does with the web engine (the VM web panes and their data stores, MCP app pages, HTML output
// views, the fixture mode's web content) lives in a module of its own, loaded when the first web view or web profile
// is needed: a start that shows no web content maps none of the web engine's libraries (nor Qt Quick's below them).
// This header names no web engine type; callers reach the module only through the functions it fills in.
//
// The module is found from the program's own location alone (lib/orvek/ beside the program's folder: the build
// tree's bin/ and the installed bin/ both have it there), never from the environment or anything outside input
// names. A program that links the module's code itself (the test programs) uses that code instead.
//
//   std::string error;
//   if (const WebEngineModule* web = webEngineModule(&error)) view = web->makeVMWebView(std::move(in), parent);
//   else view = webEngineUnavailableView(error, parent);

#include <QtCore/QString>

#include <functional>
#include <memory>
#include <string>

class QUrl;
class QWebEngineProfile;
class QWidget;

namespace orvek {

class FixtureBackend;
class McpAppWebPage;
struct McpAppWebPageOptions;
class VMWebView;
struct VMWebViewInputs;

// What the VM web pane's controller asks of its attached view.
enum class WebSteering { back, forward, reloadFromOrigin, stop };

struct WebEngineModule {
  // Bumped whenever the functions below change, so a module of another build is refused instead of called.
  static constexpr int kVersion = 1;
  int version = kVersion;

  // A disk-based profile of one VM web data store, and its deletion (its pages must be gone first).
  QWebEngineProfile* (*makeStoreProfile)(const QString& name, const QString& storagePath,
                                         const QString& cachePath) = nullptr;
  void (*deleteProfile)(QWebEngineProfile* profile) = nullptr;
  // A VM web pane (VMWebView.h) and the steering of the web view it attached to its controller.
  VMWebView* (*makeVMWebView)(VMWebViewInputs&& inputs, QWidget* parent) = nullptr;
  void (*steer)(QWidget* view, WebSteering action) = nullptr;
  // An MCP app page (McpAppWebPage.h); `log` gets the page's own log lines.
  std::unique_ptr<McpAppWebPage> (*makeMcpAppPage)(const McpAppWebPageOptions& options,
                                                   const std::function<void(const std::string&)>& log) = nullptr;
  // An HTML output view (RichWebViews.h).
  QWidget* (*makeIframeWebView)(const std::string& html, std::function<void(double)> onHeight,
                                std::function<void(const QUrl&)> openLink, QWidget* parent) = nullptr;
  // Fixture mode: answers a profile's web content from the fixture backend. Null in a build without fixtures.
  void (*installFixtureContent)(QWebEngineProfile* profile,
                                std::shared_ptr<FixtureBackend> backend) = nullptr;
};

// The module, loaded on the first call (main thread); null when it cannot be loaded, with the reason in `error`.
// Later calls give the same answer without trying again.
const WebEngineModule* webEngineModule(std::string* error = nullptr);
// The module when it is loaded already, else null; never loads it.
const WebEngineModule* loadedWebEngineModule();
// Where the program looks for the module.
QString webEngineModulePath();
// Loads the module file at `path` (what webEngineModule does with webEngineModulePath()); null, with the reason in
// `error`, when it is no module of this program. Not cached; the path is the caller's, never outside input.
const WebEngineModule* loadWebEngineModuleFrom(const QString& path, std::string* error);

// What stands where a web view would be when the module could not be loaded: the reason, as a wrapped label
// ("web-engine-unavailable").
QWidget* webEngineUnavailableView(const std::string& error, QWidget* parent);

}  // namespace orvek

// The module's one entry point, which fills in the functions above (and registers the web engine's URL schemes before
// any web engine object exists).
extern "C" const orvek::WebEngineModule* orvek_web_engine_module();
