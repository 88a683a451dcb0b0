// The web engine module's entry point: the functions the app reaches its web views through (WebEngineModule.h).

#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineCore/QWebEngineProfile>
#include <QtWebEngineWidgets/QWebEngineView>

#include <mutex>

#include "App/VMWeb/VMWebView.h"
#include "App/VMWeb/WebEngineFlags.h"
#include "App/WebEngine/RichWebEngineViews.h"
#include "App/WebEngine/WebEngineSchemes.h"
#include "App/WebHost/WebEngineModule.h"
#if ORVEK_WITH_FIXTURES
#include "App/WebEngine/FixtureWebEngine.h"
#endif

namespace orvek {

namespace {

// The caller owns the returned profile, which has no Qt parent, and hands it back to
// deleteProfile. Giving the constructor a name makes the profile disk-based; a QWebEngineProfile
// built without one is off the record. Cookies that carry an expiry are kept on disk, and session
// cookies stay in memory.
QWebEngineProfile* makeStoreProfile(const QString& name, const QString& storagePath, const QString& cachePath) {
  prepareWebEngine();
  auto* profile = new QWebEngineProfile(name);
  profile->setPersistentStoragePath(storagePath);
  profile->setCachePath(cachePath);
  profile->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
  return profile;
}

// Qt requires a profile to outlive the pages that use it, so those pages must be gone before this
// call.
void deleteProfile(QWebEngineProfile* profile) { delete profile; }

VMWebView* makeVMWebView(VMWebViewInputs&& inputs, QWidget* parent) { return new VMWebView(std::move(inputs), parent); }

// A null widget, or one that is not a QWebEngineView, fails the cast and the action is dropped
// silently.
void steer(QWidget* widget, WebSteering action) {
  auto* view = qobject_cast<QWebEngineView*>(widget);
  if (!view) return;
  switch (action) {
    case WebSteering::back: view->back(); break;
    case WebSteering::forward: view->forward(); break;
    // The view's own reload() may answer from the cache, so this goes through the page action that
    // bypasses it.
    case WebSteering::reloadFromOrigin: view->pageAction(QWebEnginePage::ReloadAndBypassCache)->trigger(); break;
    case WebSteering::stop: view->stop(); break;
  }
}

}  // namespace

namespace webengine {

void registerSchemes() {
  richwebengine::registerSchemes();
#if ORVEK_WITH_FIXTURES
  fixtureweb::registerSchemes();
#endif
}

}  // namespace webengine

}  // namespace orvek

// C linkage keeps the symbol name unmangled and default visibility keeps it exported, so it can be
// looked up by name.
extern "C" __attribute__((visibility("default"))) const orvek::WebEngineModule* orvek_web_engine_module() {
  // The static's initializer runs once, even with concurrent first calls, so the schemes are
  // registered once and later calls return the same table.
  static const orvek::WebEngineModule module = [] {
    // The module is loaded before the first web engine object of the run is made: the schemes are in time.
    orvek::webengine::registerSchemes();
    orvek::WebEngineModule m;
    m.makeStoreProfile = orvek::makeStoreProfile;
    m.deleteProfile = orvek::deleteProfile;
    m.makeVMWebView = orvek::makeVMWebView;
    m.steer = orvek::steer;
    m.makeMcpAppPage = orvek::richwebengine::makeMcpAppPage;
    m.makeIframeWebView = orvek::richwebengine::makeIframeWebView;
#if ORVEK_WITH_FIXTURES
    m.installFixtureContent = orvek::fixtureweb::installOn;
#endif
    return m;
  }();
  return &module;
}
