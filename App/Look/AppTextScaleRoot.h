#pragma once

// The app text scale of a window's content.
//
//   auto* root = new orvek::AppTextScaleRoot(window, services.defaults());
//   orvek::appTextScale(someLabelInWindow);   // the effective scale of "app.textScale"
//
// One root sits on each window the app makes (a child object of the window). It publishes the effective scale of
// the "app.textScale" setting to every widget below the window: `appTextScale(widget)` finds the nearest root up the
// parent chain, and `setAppFont` re-resolves fonts when the scale changes. A write of the setting anywhere (the text
// size commands, another window) is seen by every root at once.

#include <QtCore/QObject>

#include "Platform/NotificationCenter.h"
#include "Platform/Observation.h"

class QWidget;

namespace platform {
class UserDefaults;
}

namespace orvek {

class AppTextScaleRoot : public QObject {
  Q_OBJECT

 public:
  // Attaches to `window` (which owns the root) and reads the setting from `defaults`, which must outlive the root.
  AppTextScaleRoot(QWidget* window, platform::UserDefaults& defaults);
  ~AppTextScaleRoot() override;

  // The effective scale (observable).
  platform::Observed<double> scale{1.0};

  // The root that applies to a widget: the nearest one attached to it or an ancestor; nullptr when none.
  static AppTextScaleRoot* of(const QWidget* widget);

 private:
  void reload();
  // Stops applying to the window it was attached to.
  void detach();

  platform::UserDefaults& defaults_;
  platform::ObserverToken observer_{};
};

}  // namespace orvek
