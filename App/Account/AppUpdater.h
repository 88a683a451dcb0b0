#pragma once

// The app's self-updater. Programs on this desktop are updated by the system's package manager, so the updater
// never downloads or runs anything: a check always ends with "no update available" and says where updates come from.
//
//   orvek::CheckForUpdatesMenuButton::check(updater, window);   // the application menu's "Check for Updates…"

#include <QtCore/QObject>

#include <functional>
#include <optional>
#include <string>

#include "Platform/Observation.h"

class QWidget;

namespace orvek {

enum class UpdateCheckResult { noUpdateAvailable };

class AppUpdater {
 public:
  // Whether "Check for Updates…" is enabled (observable): false while a check runs.
  platform::Observed<bool> canCheckForUpdates{true};
  // The outcome of the last check (observable).
  platform::Observed<std::optional<UpdateCheckResult>> lastResult;

  static constexpr const char* kNoUpdateTitle = "You\u2019re up to date.";
  static constexpr const char* kNoUpdateText =
      "Updates to Orvek are installed with your system\u2019s package manager.";

  // Runs a check (it finds no update) and returns its result.
  UpdateCheckResult checkForUpdates();
};

namespace CheckForUpdatesMenuButton {

// Shows the result of a check to the user; the default opens a message box over `parent`.
using Presenter = std::function<void(QWidget* parent, UpdateCheckResult result)>;

inline constexpr const char* kTitle = "Check for Updates\u2026";
// What choosing "Check for Updates…" does (the item is enabled while the updater can check): checks, then presents
// the result over `parent`.
void check(AppUpdater& updater, QWidget* parent, Presenter presenter = {});

}  // namespace CheckForUpdatesMenuButton

}  // namespace orvek
