#include "App/VMWeb/VMWebController.h"

#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineWidgets/QWebEngineView>

namespace orvek {

namespace {

QWebEngineView* steeredView(const VMWebController& controller) {
  return qobject_cast<QWebEngineView*>(controller.webView.peek().data());
}

}  // namespace

void VMWebController::goBack() const {
  if (auto* view = steeredView(*this)) view->back();
}

void VMWebController::goForward() const {
  if (auto* view = steeredView(*this)) view->forward();
}

void VMWebController::reloadFromOrigin() const {
  if (auto* view = steeredView(*this)) view->pageAction(QWebEnginePage::ReloadAndBypassCache)->trigger();
}

void VMWebController::stopLoading() const {
  if (auto* view = steeredView(*this)) view->stop();
}

}  // namespace orvek
