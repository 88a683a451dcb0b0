#include "App/VMWeb/VMWebController.h"

#include "App/WebHost/WebEngineModule.h"

namespace orvek {

namespace {

// The attached view is a web engine view, so the module that made it is loaded.
void steerView(const VMWebController& controller, WebSteering action) {
  QWidget* view = controller.webView.peek().data();
  if (!view) return;
  if (const WebEngineModule* web = loadedWebEngineModule()) web->steer(view, action);
}

}  // namespace

void VMWebController::goBack() const { steerView(*this, WebSteering::back); }

void VMWebController::goForward() const { steerView(*this, WebSteering::forward); }

void VMWebController::reloadFromOrigin() const { steerView(*this, WebSteering::reloadFromOrigin); }

void VMWebController::stopLoading() const { steerView(*this, WebSteering::stop); }

}  // namespace orvek
