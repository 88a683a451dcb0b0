#pragma once

// The one plain notice a main window shows when the app cannot keep what it stores: settings that cannot be written,
// a settings file set aside at start (unreadable, or one others could have changed), a local cache that stays in
// memory because its file cannot be written. Nothing shows while all is well.
//
//   auto notice = std::make_shared<StorageNoticeModel>(std::vector{&defaults, &appGroupDefaults}, &sessions);
//   window->setStatusBar(new StorageNoticeBar(notice));

#include <QtWidgets/QStatusBar>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Observation.h"
#include "Platform/TaskScope.h"
#include "Platform/UserDefaults.h"

class QLabel;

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

}  // namespace orvek
