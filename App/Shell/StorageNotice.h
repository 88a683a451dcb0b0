#pragma once

// The one plain notice a main window shows when the app cannot keep what it stores: settings that cannot be written,
// a settings file set aside at start (unreadable, or one others could have changed), a local cache that stays in
// memory because its file cannot be written. Nothing shows while all is well.
//
//   auto notice = std::make_shared<StorageNoticeModel>(std::vector{&defaults, &appGroupDefaults}, &sessions);
//   showStorageNoticeWhenNeeded(*window, notice);   // the window's bar, made once there is a notice
//   StorageWriteRetry retry(notice, scheduler);   // the writes behind it are tried again until they succeed
//   retry.retrySettingsWrites();                  // and once more as the app quits

#include <QtWidgets/QStatusBar>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Observation.h"
#include "Platform/Scheduler.h"
#include "Platform/TaskScope.h"
#include "Platform/UserDefaults.h"

class QLabel;
class QMainWindow;

namespace orvek {

class AccountSessionStore;

class StorageNoticeModel {
 public:
  // `suites` and `sessions` (none: no cache to watch) must outlive the model. Main thread.
  StorageNoticeModel(std::vector<platform::UserDefaults*> suites, const AccountSessionStore* sessions);
  ~StorageNoticeModel();
  StorageNoticeModel(const StorageNoticeModel&) = delete;
  StorageNoticeModel& operator=(const StorageNoticeModel&) = delete;

  // The notice now; an observed read (it changes when a suite's write status or the cache problem changes).
  std::optional<std::string> text() const;

  const std::vector<platform::UserDefaults*>& suites() const { return suites_; }
  const AccountSessionStore* sessions() const { return sessions_; }

  // The notice for these statuses and cache problem; nothing when there is nothing to say.
  static std::optional<std::string> noticeText(const std::vector<platform::UserDefaults::StorageStatus>& settings,
                                               const std::optional<std::string>& cacheProblem,
                                               const std::optional<std::string>& cacheWriteProblem = std::nullopt);

 private:
  std::vector<platform::UserDefaults*> suites_;
  std::vector<platform::ObserverToken> observers_;
  const AccountSessionStore* sessions_;
  platform::Observed<int> settingsChanges_{0};
  platform::TaskScope tasks_;  // last, so it ends first: a change heard after the model went is dropped
};

// Tries the writes behind the notice again, so that each part of it goes once its write succeeds (space freed on a
// full disk, a folder writable again): a settings suite's values that did not reach its file, and each cache file that
// refused a write. Every `retryIntervalSeconds` on the scheduler while any of them waits, and at once on retryNow(),
// which the app calls as it quits: a draft typed while the disk was full is kept when space came back before. Main
// thread; what `notice` watches must outlive it.
class StorageWriteRetry {
 public:
  static constexpr double retryIntervalSeconds = 5;

  StorageWriteRetry(std::shared_ptr<StorageNoticeModel> notice, platform::Scheduler& scheduler);
  StorageWriteRetry(const StorageWriteRetry&) = delete;
  StorageWriteRetry& operator=(const StorageWriteRetry&) = delete;

  // Whether a write waits for its retry.
  bool waiting() const;
  // Tries every waiting write now (a settings write goes to the settings writer when one is installed; a cache file is
  // tried on a worker).
  void retryNow();
  // Only the settings suites' (the app's quit: what the cache could not take is fetched anew at the next start).
  void retrySettingsWrites();

 private:
  void watch();
  void scheduleRetry();

  std::shared_ptr<StorageNoticeModel> notice_;
  platform::Scheduler& scheduler_;
  platform::ObservationHandle watching_;
  platform::ScopedTimer timer_;
  platform::TaskScope tasks_;  // last, so it ends first
};

// The notice at the foot of a main window: one line of text (wrapping when long), hidden while there is none.
class StorageNoticeBar : public QStatusBar {
  Q_OBJECT
 public:
  explicit StorageNoticeBar(std::shared_ptr<StorageNoticeModel> model, QWidget* parent = nullptr);

  QLabel* label() const { return label_; }

 private:
  std::shared_ptr<StorageNoticeModel> model_;
  QLabel* label_ = nullptr;
};

// Gives `window` a StorageNoticeBar of `model` once the model has a notice: a window never given one carries no bar.
// The bar stays from then on and hides while there is none.
void showStorageNoticeWhenNeeded(QMainWindow& window, std::shared_ptr<StorageNoticeModel> model);

}  // namespace orvek
