#include "FixtureLaunchSupport.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <filesystem>

#include <string>

#include "App/Fixtures/FixtureEnv.h"
#include "App/Fixtures/FixtureNames.h"
#include "App/Fixtures/UITestHooks.h"
#include "App/Look/AppStyle.h"
#include "App/Networking/AuthTokenStore.h"
#include "App/Services/AppServices.h"
#include "App/Shell/Windows.h"
#include "Platform/UserDefaults.h"

namespace orvek::uitest {

FixtureLaunch::FixtureLaunch()
    : keychain_(std::make_shared<platform::InMemoryKeychain>()),
      keychainInstalled_(keychain_),
      app_(*qApp, appServices()),
      previousContent_(appServices().windows->makeContent) {
  auto makeContent = previousContent_;
  auto keychain = keychain_;
  appServices().windows->makeContent = [makeContent, keychain]() -> QWidget* {
    auto blob = UITestHooks::fixtureAccountsBlob(fixtureEnv());
    blob.accounts.resize(1);
    keychain->add(AuthTokenStore::accountsQuery(), blob.encode());
    appServices().serviceBaseURL = "https://" + std::string(kFixtureServiceHost);
    orvek::uitest::appServices().defaults().registerDefaults({{"chat.ai.consentGranted", true}});
    return makeContent ? makeContent() : nullptr;
  };
}

FixtureLaunch::~FixtureLaunch() {
  appServices().windows->makeContent = previousContent_;
  // The tabs each window saved would come back in the next launch of the program; every launch starts without.
  auto& defaults = orvek::uitest::appServices().defaults();
  for (const auto& [key, value] : defaults.dictionaryRepresentation()) {
    if (key.rfind("macTabs.", 0) == 0) defaults.removeObject(key);
  }
}

bool saveLightAndDarkPictures(QWidget* widget, const std::string& name, const std::function<void()>& beforeGrab) {
  const QPalette before = QApplication::palette();
  bool saved = true;
  for (const auto scheme : {ColorScheme::light, ColorScheme::dark}) {
    QApplication::setPalette(paletteFor(scheme));
    QApplication::processEvents();
    if (beforeGrab) beforeGrab();
    QApplication::processEvents();
    const auto path = picturesFolder() / (name + (scheme == ColorScheme::dark ? "-dark" : "-light") + ".png");
    std::filesystem::create_directories(path.parent_path());
    widget->update();
    QApplication::processEvents();
    saved = widget->grab().save(QString::fromStdString(path.string())) && saved;
  }
  QApplication::setPalette(before);
  QApplication::processEvents();
  return saved;
}

}  // namespace orvek::uitest
