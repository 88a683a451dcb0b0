/*
 * Helpers for UI tests that run against one app composition shared by the whole program: access to
 * the app and its in-memory keychain, cleanup of saved tabs when a launch ends, reading of an
 * alert, and pictures in both color schemes. Because defaults and palette are shared too, the code
 * here puts back or removes what would carry over into the next test.
 */
#include "FixtureLaunchSupport.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QWidget>

#include <filesystem>

#include <stdexcept>
#include <string>

#include "App/Fixtures/FixtureEnv.h"
#include "App/Fixtures/FixtureNames.h"
#include "App/Fixtures/UITestHooks.h"
#include "App/Look/AppStyle.h"
#include "App/Networking/AuthTokenStore.h"
#include "App/Composition/AppComposition.h"
#include "App/Services/AppServices.h"
#include "App/Shell/Windows.h"
#include "Platform/UserDefaults.h"

namespace orvek::uitest {

// The reference does not keep the keychain alive; it is valid only while another owner holds it.
platform::InMemoryKeychain& FixtureLaunch::keychain() const {
  auto keychain = std::dynamic_pointer_cast<platform::InMemoryKeychain>(appComposition().testKeychain());
  if (!keychain) throw std::logic_error("FixtureLaunch: the app runs without the fixture's keychain");
  return *keychain;
}

OrvekApp& FixtureLaunch::app() { return appComposition().app(); }

FixtureLaunch::~FixtureLaunch() {
  // The tabs each window saved would come back in the next launch of the program; every launch starts without.
  auto& defaults = orvek::uitest::appServices().defaults();
  for (const auto& [key, value] : defaults.dictionaryRepresentation()) {
    // rfind with position 0 matches only at the start of the key, so other defaults stay.
    if (key.rfind("macTabs.", 0) == 0) defaults.removeObject(key);
  }
}

QMessageBox* shownHandOverAlert() {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible() &&
                                                     box->objectName() == QStringLiteral("desktop-hand-over-failed")) {
      return box;
    }
  }
  return nullptr;
}

// Gives nullopt if no alert shows up before the wait ends; otherwise the alert is closed by the
// time this returns.
std::optional<HandOverAlert> takeHandOverAlert(UITestDriver& app) {
  QMessageBox* box = nullptr;
  if (!app.waitUntil([&] { return (box = shownHandOverAlert()) != nullptr; })) return std::nullopt;
  // The texts are copied before closing, as the box may not be usable afterwards.
  HandOverAlert alert{box->text().toStdString(), box->informativeText().toStdString()};
  box->close();
  app.settle();
  return alert;
}

bool saveLightAndDarkPictures(QWidget* widget, const std::string& name, const std::function<void()>& beforeGrab) {
  const QPalette before = QApplication::palette();
  bool saved = true;
  for (const auto scheme : {ColorScheme::light, ColorScheme::dark}) {
    QApplication::setPalette(paletteFor(scheme));
    // Lets widgets handle the palette change before the callback runs; the callback runs once per
    // scheme, and an empty one is skipped.
    QApplication::processEvents();
    if (beforeGrab) beforeGrab();
    QApplication::processEvents();
    const auto path = picturesFolder() / (name + (scheme == ColorScheme::dark ? "-dark" : "-light") + ".png");
    std::filesystem::create_directories(path.parent_path());
    widget->update();
    QApplication::processEvents();
    // The save comes before "&& saved", so a failed light picture does not skip the dark one, yet
    // still makes the result false.
    saved = widget->grab().save(QString::fromStdString(path.string())) && saved;
  }
  QApplication::setPalette(before);
  QApplication::processEvents();
  return saved;
}

}  // namespace orvek::uitest
