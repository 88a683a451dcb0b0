#pragma once

// A web page of a VM inside the app (its website or its agent's web interface) in a QtWebEngine view over the
// account's and VM's website data store, signed in to the VM and steered through the VM's controller. In browser
// mode it is the in-app browser: its requests carry the browser suffix of the user agent and a page bridge follows
// its address and title. The view's object name is "vm-web-view" in both modes.
//
// Only the first inputs make the page (account, VM, web address, controller, mode); later updates change the
// address it shows (loaded only when it differs from the last one asked for), reload it from origin when the reload
// token changes, and load the home address when the home token changes.
//
//   VMWebViewInputs in;
//   in.url = site; in.accountID = "acct-1"; in.vmName = "dev"; in.proxyURLString = vm.httpsURL;
//   in.api = endpoints; in.sessions = cache; in.stores = &stores; in.controller = controller;
//   auto* pane = webEngineModule()->makeVMWebView(std::move(in), parent);   // the web engine module makes it
//   pane->update(next);                               // a changed address, reload or home token

#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtWidgets/QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "App/RecordableBrowser/BrowserPageBridge.h"
#include "Platform/Net/AppContext.h"

namespace orvek {

class TerminalEndpoints;
class VMWebController;
class VMWebViewDataStores;
class VMWebSessionCache;
class WebCoordinator;

struct VMWebViewInputs {
  QUrl url;
  // The service's web sessions: the endpoint and the cache shared with the terminals; none: the view never signs in.
  std::shared_ptr<const TerminalEndpoints> api;
  std::shared_ptr<VMWebSessionCache> sessions;
  std::string accountID;
  std::string vmName;
  // The VM's web address: its host is the one the view signs in to and keeps in the view.
  std::string proxyURLString;
  std::function<void(const QUrl&)> onURLChange;
  std::int64_t reloadToken = 0;
  std::optional<QUrl> homeURL;
  std::int64_t homeToken = 0;
  std::shared_ptr<VMWebController> controller;
  bool browserMode = false;
  // Required: where the view's store comes from.
  VMWebViewDataStores* stores = nullptr;
  platform::AppContext platform;
  // Browser mode: the app's browser activity recorder; none: the pane's own, which never records.
  BrowserActivityRecorder* recorder = nullptr;
  // Hands an address to the desktop (default: QDesktopServices).
  std::function<void(const QUrl&)> openExternally;
};

// No meta-object of its own: its virtual table, with the module's code, is then the module's alone.
class VMWebView : public QWidget {
 public:
  static constexpr char kUserAgentSuffix[] = "Version/26.0 Safari/605.1.15";

  explicit VMWebView(VMWebViewInputs inputs, QWidget* parent = nullptr);
  ~VMWebView() override;

  // Virtual, so the app reaches a pane that the web engine module made without linking the module's code.
  // Applies a changed pane: its address-change action, address, reload and home tokens.
  virtual void update(const VMWebViewInputs& inputs);

  virtual WebCoordinator& coordinator();
  // The QWebEngineView ("vm-web-view").
  virtual QWidget* webView() const;
  // The page's user agent as its requests send it.
  virtual QString userAgent() const;
  virtual BrowserPageBridge* bridge() const;

 protected:
  // Until a page without a background of its own is shown, the page's background follows the look: it is what the
  // view shows before a page draws.
  void changeEvent(QEvent* event) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The lower-cased host of an http or https address, none otherwise: the host a pane signs in to.
std::optional<std::string> vmWebAllowedHost(const std::string& proxyURLString);

}  // namespace orvek
