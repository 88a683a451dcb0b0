#pragma once

// The observable state of one VM's web pane, one per VM (the VM screen's per-VM objects keep it, so a rebuilt pane
// attaches to the same controller): where the page is, its title, whether it loads and can go back or forward, the
// web view it follows (never kept alive by it) and an action that opens an address in that view. The pane's
// coordinator is its only writer; screens read it and steer the page through it. Main thread only.
//
//   auto controller = std::make_shared<VMWebController>();
//   controller->title.get();                  // inside observation tracking: re-rendered on change
//   if (controller->navigate) controller->navigate(QUrl("https://dev.example/docs"));
//   controller->goBack();                     // nothing while no view is attached

#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>
#include <string>

#include "Platform/Observation.h"

namespace orvek {

class VMWebController {
 public:
  VMWebController() = default;
  VMWebController(const VMWebController&) = delete;
  VMWebController& operator=(const VMWebController&) = delete;

  platform::Observed<bool> canGoBack{false};
  platform::Observed<bool> canGoForward{false};
  // The last address the view reported; a report of no address leaves it unchanged.
  platform::Observed<std::optional<QUrl>> currentURL;
  // None when the page has no title.
  platform::Observed<std::optional<std::string>> title;
  platform::Observed<bool> isLoading{false};
  // The attached web view (a QWebEngineView); reads none once that view is gone.
  platform::Observed<QPointer<QWidget>> webView;
  // Opens an address in the attached view (signing in first on the VM's own host); does nothing once the view or its
  // coordinator is gone. Not observed.
  std::function<void(const QUrl&)> navigate;

  // Steering the attached view; nothing to steer while none is attached.
  void goBack() const;
  void goForward() const;
  void reloadFromOrigin() const;
  void stopLoading() const;
};

}  // namespace orvek
