/*
 * Joins the settings suites' write status and the session store's cache problems into one notice
 * text, shows it in a window's status bar and retries the writes behind it. A suite reports a
 * storage change to its observer, which posts to the main thread and bumps a counter. The text
 * reads that counter and the cache problems, so a change to either reaches the bar and the retry
 * watcher alike. The watcher arms a timer while a write waits, and the timer arms itself again
 * after an attempt that leaves something waiting.
 */
#include "App/Shell/StorageNotice.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>

#include <algorithm>

#include "App/Look/AppFont.h"
#include "App/Look/Metrics.h"
#include "App/SignIn/AccountSessionStore.h"
#include "Platform/MainQueue.h"
#include "Platform/Widgets/ObservationWidgets.h"

namespace orvek {

StorageNoticeModel::StorageNoticeModel(std::vector<platform::UserDefaults*> suites,
                                       const AccountSessionStore* sessions)
    : sessions_(sessions) {
  platform::assertMainThread();
  // Null entries and repeats are dropped: {a, null, a} leaves {a}, so one suite gets one observer
  // and is reported once.
  for (auto* suite : suites) {
    if (suite && std::find(suites_.begin(), suites_.end(), suite) == suites_.end()) suites_.push_back(suite);
  }
  // Tokens are pushed in the order of suites_, so observers_[i] belongs to suites_[i]; the
  // destructor pairs them by that index.
  for (auto* suite : suites_) {
    // Writes happen on the settings writer: the change reaches the main thread on its next turn.
    observers_.push_back(suite->addStorageObserver(
        [changed = tasks_.bind([this] { settingsChanges_.set(settingsChanges_.peek() + 1); })] {
          platform::postToMain(changed);
        }));
  }
}

StorageNoticeModel::~StorageNoticeModel() {
  for (std::size_t i = 0; i < suites_.size(); ++i) suites_[i]->removeStorageObserver(observers_[i]);
}

// The counter's value is discarded: reading it is what makes an observer of this text run again
// when a suite's status changes.
std::optional<std::string> StorageNoticeModel::text() const {
  (void)settingsChanges_.get();
  std::vector<platform::UserDefaults::StorageStatus> statuses;
  statuses.reserve(suites_.size());
  for (auto* suite : suites_) statuses.push_back(suite->storageStatus());
  // Without a session store both problems stay empty. These are observed reads themselves, so they
  // don't need the counter.
  const std::optional<std::string> cache = sessions_ ? sessions_->cacheProblem().get() : std::nullopt;
  const std::optional<std::string> cacheWrite = sessions_ ? sessions_->cacheWriteProblem().get() : std::nullopt;
  return noticeText(statuses, cache, cacheWrite);
}

// Sentences follow the order of the suites, then the cache. A failed write to /a/s plus the cache
// problem "X" gives "Settings cannot be saved to /a/s; changes last only until Orvek quits. X; it
// is kept in memory until Orvek quits."
std::optional<std::string> StorageNoticeModel::noticeText(
    const std::vector<platform::UserDefaults::StorageStatus>& settings, const std::optional<std::string>& cacheProblem,
    const std::optional<std::string>& cacheWriteProblem) {
  std::string text;
  const auto add = [&text](const std::string& sentence) { text += (text.empty() ? "" : " ") + sentence; };
  for (const auto& status : settings) {
    if (status.writeFailed) {
      add("Settings cannot be saved to " + status.file.string() + "; changes last only until Orvek quits.");
    }
    // Tested apart from writeFailed, so one suite can contribute both sentences.
    if (status.keptAside) {
      const bool untrusted = status.keptAside->reason == platform::UserDefaults::KeptAside::Reason::untrusted;
      add(std::string(untrusted ? "A settings file that others could change was not loaded and was"
                                : "A settings file that could not be read was") +
          " set aside as " + status.keptAside->path.string() + ".");
    }
  }
  // The problem texts must come without a final full stop, since a clause is appended to them.
  if (cacheProblem) add(*cacheProblem + "; it is kept in memory until Orvek quits.");
  if (cacheWriteProblem) add(*cacheWriteProblem + "; what changes now is not kept.");
  if (text.empty()) return std::nullopt;
  return text;
}

StorageWriteRetry::StorageWriteRetry(std::shared_ptr<StorageNoticeModel> notice, platform::Scheduler& scheduler)
    : notice_(std::move(notice)), scheduler_(scheduler) {
  platform::assertMainThread();
  watch();
}

// Peeks, so asking does not subscribe the caller. A file set aside, or a cacheProblem() alone,
// does not count as waiting.
bool StorageWriteRetry::waiting() const {
  for (auto* suite : notice_->suites()) {
    if (suite->writePending()) return true;
  }
  const AccountSessionStore* sessions = notice_->sessions();
  return sessions && sessions->cacheWriteProblem().peek().has_value();
}

void StorageWriteRetry::retryNow() {
  retrySettingsWrites();
  if (const AccountSessionStore* sessions = notice_->sessions()) sessions->retryCacheWrites();
}

void StorageWriteRetry::retrySettingsWrites() {
  platform::assertMainThread();
  for (auto* suite : notice_->suites()) suite->retryPendingWrite();
}

// The notice changes whenever a write fails or succeeds: each change may start the retries (or find them needless).
void StorageWriteRetry::watch() {
  // A change runs watch() again on a later main-queue turn, which reads the text afresh and renews
  // the tracking. The posted call is bound to tasks_ separately because it outlives the handler
  // that posts it.
  watching_ = platform::trackObservation([this] { (void)notice_->text(); },
                                         tasks_.bind([this] { platform::postToMain(tasks_.bind([this] { watch(); })); }));
  scheduleRetry();
}

void StorageWriteRetry::scheduleRetry() {
  // Both watch() and the timer's own task come here. A pending timer is left as it is, so frequent
  // changes cannot keep pushing the next attempt back.
  if (timer_.isPending() || !waiting()) return;
  timer_ = scheduler_.schedule(platform::seconds(retryIntervalSeconds), platform::mainExecutor(), tasks_.bind([this] {
    retryNow();
    // A settings write on the settings writer has not ended yet: the next turn finds it done, or tries again.
    scheduleRetry();
  }));
}

StorageNoticeBar::StorageNoticeBar(std::shared_ptr<StorageNoticeModel> model, QWidget* parent)
    : QStatusBar(parent), model_(std::move(model)) {
  setObjectName(QStringLiteral("storage-notice"));
  setSizeGripEnabled(false);
  label_ = new QLabel(this);
  label_->setObjectName(QStringLiteral("storage-notice-text"));
  label_->setWordWrap(true);
  label_->setContentsMargins(Metrics::compact, Metrics::small, Metrics::compact, Metrics::small);
  // The text contains file paths; plain format keeps characters such as < from being taken as
  // markup.
  label_->setTextFormat(Qt::PlainText);
  label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  setAppFont(label_, AppFont::footnote());
  addWidget(label_, 1);
  hide();
  platform::observeRendering(this, [this] {
    const auto text = model_->text();
    label_->setText(text ? QString::fromStdString(*text) : QString());
    label_->setAccessibleName(label_->text());
    setVisible(text.has_value());
  });
}

void showStorageNoticeWhenNeeded(QMainWindow& window, std::shared_ptr<StorageNoticeModel> model) {
  platform::observeRendering(static_cast<QObject*>(&window), [window = &window, model = std::move(model)] {
    // Once the bar is there it follows the notice itself: this reads nothing more, so it is not run again.
    if (window->findChild<StorageNoticeBar*>(QString(), Qt::FindDirectChildrenOnly)) return;
    // This observed read brings the closure back when a notice appears later.
    if (!model->text()) return;
    // setStatusBar() makes the bar a child of the window, which is how the lookup above finds it
    // on a later run.
    window->setStatusBar(new StorageNoticeBar(model));
  });
}

}  // namespace orvek

#include "moc_StorageNotice.cpp"
