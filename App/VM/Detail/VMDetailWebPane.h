#pragma once

// The VM screen's web pane: the browser bar over the VM's web view in browser mode, over the account's data store
// for the VM and attached to the VM's web controller; the page reports to the app's browser activity recorder,
// whose recording state the bar shows. It follows the VM's scope (the address to show, the reload and home tokens)
// and records each address the page reaches as the scope's current web address.
//
//   VMDetailWebPane::Services web{endpoints, sessions, stores, app, accountID, &browserActivity};
//   panes.web = [web](VMDetailModel& model, QWidget* parent) { return new VMDetailWebPane(model, web, parent); };

#include <QtWidgets/QWidget>

#include <memory>
#include <string>

#include "Platform/Net/AppContext.h"

namespace orvek {

class BrowserActivityRecorder;
class BrowserBar;
class TerminalEndpoints;
class VMDetailModel;
class VMWebViewDataStores;
class VMWebSessionCache;
class VMWebView;

class VMDetailWebPane : public QWidget {
  Q_OBJECT
 public:
  struct Services {
    std::shared_ptr<const TerminalEndpoints> api;
    std::shared_ptr<VMWebSessionCache> sessions;
    std::shared_ptr<VMWebViewDataStores> stores;
    platform::AppContext platform;
    std::string accountID;
    // The app's browser activity log; none: the pane keeps one of its own that never records.
    BrowserActivityRecorder* recorder = nullptr;
  };

  VMDetailWebPane(VMDetailModel& model, Services services, QWidget* parent = nullptr);
  ~VMDetailWebPane() override;

  VMWebView* webView() const { return view_; }
  BrowserBar* browserBar() const { return bar_; }

 private:
  void follow();

  VMDetailModel& model_;
  Services services_;
  std::string vmName_;
  BrowserBar* bar_ = nullptr;
  VMWebView* view_ = nullptr;
};

}  // namespace orvek
