#pragma once

// The launch placeholder: what a main window shows while the signed-in root waits for the account's session.
//
//   LaunchPlaceholderModel model;          // in-house builds offer the profiler button
//   model.appear();                         // the stage timer: the text changes 3 s and 8 s after the first appearance
//   model.statusText();                     // "Starting up…", "Preparing your workspace…", then the update message
//   model.disappear();                      // stops the timer; a later appear() resumes from the stage reached
//
// `AuthenticatedLaunchPlaceholder` is the thin widget ("authenticated-launch-loading") that renders the model.

#include <QtWidgets/QWidget>

#include <functional>
#include <optional>
#include <string>

#include "Platform/Cancellation.h"
#include "Platform/Observation.h"

class QLabel;
class QPushButton;

namespace orvek {

class LaunchPlaceholderModel {
 public:
  static constexpr double kFirstStageSeconds = 3;
  static constexpr double kSecondStageSeconds = 8;
  static constexpr const char* kStartingText = "Starting up\u2026";
  static constexpr const char* kPreparingText = "Preparing your workspace\u2026";
  static constexpr const char* kUpdatingText =
      "Updating local data after the latest update\u2026\nThis can take a moment the first time you open a new build.";

  // Starts one profiler capture of the default length, stamped with the build label.
  using ProfilerStart = std::function<void(const std::string& buildLabel)>;

  // `inHouse`: whether the profiler button is offered; `startProfiler`: what the button starts.
  explicit LaunchPlaceholderModel(bool inHouse, ProfilerStart startProfiler = {});
  // The running build's channel, without a profiler to start.
  LaunchPlaceholderModel();
  ~LaunchPlaceholderModel();
  LaunchPlaceholderModel(const LaunchPlaceholderModel&) = delete;
  LaunchPlaceholderModel& operator=(const LaunchPlaceholderModel&) = delete;

  // The last stage threshold reached: 0, 3 or 8 (not a running clock).
  platform::Observed<double> elapsed{0};
  platform::Observed<bool> profilerStarted{false};

  static std::string statusText(double elapsed);
  std::string statusText() const { return statusText(elapsed.get()); }
  // "Loading. " followed by the status text.
  std::string accessibilityLabel() const;
  bool showsProfilerButton() const { return inHouse_; }
  std::string profilerButtonTitle() const { return profilerStarted.get() ? "Profiling\u2026" : "Start Profiler"; }

  // Starts the stage timer (main thread); a running timer is kept.
  void appear();
  // Cancels the stage timer.
  void disappear();
  bool isTimerRunning() const { return timer_.has_value() && !timer_->isFinished(); }

  // Starts one capture unless one was already started from this placeholder.
  void startProfiler();
  // The build label of a capture: the commit when the build has one, else "no sha (b<build number>)".
  static std::string profilerBuildLabel(const std::optional<std::string>& gitCommit, const std::string& buildNumber);

 private:
  bool inHouse_;
  ProfilerStart startProfiler_;
  std::optional<platform::TaskHandle<void>> timer_;
};

class AuthenticatedLaunchPlaceholder : public QWidget {
  Q_OBJECT
 public:
  explicit AuthenticatedLaunchPlaceholder(std::shared_ptr<LaunchPlaceholderModel> model, QWidget* parent = nullptr);
  ~AuthenticatedLaunchPlaceholder() override;

  const std::shared_ptr<LaunchPlaceholderModel>& model() const { return model_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  std::shared_ptr<LaunchPlaceholderModel> model_;
  QLabel* status_ = nullptr;
  QPushButton* profiler_ = nullptr;
};

}  // namespace orvek
