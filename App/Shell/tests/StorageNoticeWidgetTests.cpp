// The storage notice: its text for each kind of trouble, and the bar at the foot of every main window showing it with
// real widgets (a picture goes to <build>/screens/ for a reviewer to look at).

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "App/Shell/MainWindow.h"
#include "App/Shell/StorageNotice.h"
#include "App/Shell/Windows.h"
#include "Platform/UserDefaults.h"
#include "Platform/VirtualScheduler.h"
#include "Platform/Widgets/AppEventMonitors.h"
#include "TestSupport/ScreenPictures.h"
#include "TestSupport/TempDir.h"

namespace fs = std::filesystem;
using orvek::StorageNoticeBar;
using orvek::StorageNoticeModel;
using platform::UserDefaults;

namespace {

// Gives a new number on each call, starting at 1, so the tests of one process never share a
// settings suite name and no state passes between them.
int nextNoticeSuite() {
  static std::atomic<int> counter{0};
  return ++counter;
}

}  // namespace

// Builds the statuses by hand and calls the text function directly, so no file, window or clock
// takes part.
TEST(StorageNoticeText, OneNoticeForEveryKindOfTrouble) {
  using Status = UserDefaults::StorageStatus;
  using Aside = UserDefaults::KeptAside;
  // The flag says whether writing fails, the path is the settings file, and the last value is the
  // file set aside, if there is one.
  const Status fine{false, "/h/.config/dev.orvek.app/dev.orvek.app.json", std::nullopt};
  const Status unwritable{true, "/h/.config/dev.orvek.app/dev.orvek.app.json", std::nullopt};
  const Status corrupt{false, "/h/.config/dev.orvek.app/dev.orvek.app.json",
                       Aside{"/h/.config/dev.orvek.app/dev.orvek.app.corrupt-7.json", Aside::Reason::corrupt}};
  const Status untrusted{false, "/h/.config/dev.orvek.app/group.dev.orvek.app.json",
                         Aside{"/h/.config/dev.orvek.app/group.dev.orvek.app.untrusted-7.json",
                               Aside::Reason::untrusted}};
  const std::string cache = "The local cache cannot be saved in /h/.local/share/dev.orvek.app/AccountStores "
                            "(attempt to write a readonly database)";
  struct Case {
    std::vector<Status> settings;
    std::optional<std::string> cache;
    std::optional<std::string> text;
  };
  // The sentences follow the order of the settings list, with the cache last and a space between
  // them. For example, {unwritable, untrusted} with a cache problem gives three sentences, while
  // two fine statuses and no cache problem give no text at all rather than an empty one.
  const Case cases[] = {
      {{fine, fine}, std::nullopt, std::nullopt},
      {{unwritable, fine}, std::nullopt,
       "Settings cannot be saved to /h/.config/dev.orvek.app/dev.orvek.app.json; changes last only until Orvek quits."},
      {{corrupt}, std::nullopt,
       "A settings file that could not be read was set aside as "
       "/h/.config/dev.orvek.app/dev.orvek.app.corrupt-7.json."},
      {{fine, untrusted}, std::nullopt,
       "A settings file that others could change was not loaded and was set aside as "
       "/h/.config/dev.orvek.app/group.dev.orvek.app.untrusted-7.json."},
      {{fine}, cache, cache + "; it is kept in memory until Orvek quits."},
      {{unwritable, untrusted}, cache,
       "Settings cannot be saved to /h/.config/dev.orvek.app/dev.orvek.app.json; changes last only until Orvek quits. "
       "A settings file that others could change was not loaded and was set aside as "
       "/h/.config/dev.orvek.app/group.dev.orvek.app.untrusted-7.json. " +
           cache + "; it is kept in memory until Orvek quits."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StorageNoticeModel::noticeText(c.settings, c.cache), c.text);
  }
  // A cache file that opened and then refused a write.
  const std::string refused = "The local cache in /h/.local/share/dev.orvek.app/AccountStores cannot be written "
                              "(database or disk is full)";
  // The third argument carries a refused write, and its ending differs: only what changes from now
  // on is lost, whereas a cache that cannot be saved is held in memory.
  EXPECT_EQ(StorageNoticeModel::noticeText({fine}, std::nullopt, refused), refused + "; what changes now is not kept.");
}

// The app's one main window with the storage notice installed as the app installs it, on a virtual clock.
class NoticeWindow {
 public:
  // The two hooks must be set before restoreWindows(), which builds the window and its content.
  // The status bar hook keeps its own share of the model.
  NoticeWindow(platform::VirtualScheduler& clock, UserDefaults& settings, std::shared_ptr<StorageNoticeModel> model)
      : clock_(clock), registry_(platform::AppContext({.scheduler = &clock, .standardDefaults = &settings}), events_) {
    registry_.makeContent = [] { return new QLabel(QStringLiteral("content")); };
    registry_.installStatusBar = [model](QMainWindow& window) { orvek::showStorageNoticeWhenNeeded(window, model); };
    registry_.restoreWindows();
  }
  // The order matters: the windows are discarded first, then the clock runs the work they
  // deferred, then Qt deletes the objects waiting for it. The deferred deletes are asked for by
  // type because no event loop is running to deliver them.
  ~NoticeWindow() {
    registry_.discardAllForTesting();
    clock_.runUntilIdle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  NoticeWindow(const NoticeWindow&) = delete;
  NoticeWindow& operator=(const NoticeWindow&) = delete;

  // Null unless there is exactly one window, so a test's null check also catches an extra one.
  QMainWindow* window() const {
    const auto& windows = registry_.windows.peek();
    return windows.size() == 1 ? windows.front()->window() : nullptr;
  }
  // Qt events can put work on the virtual clock and that work can post new Qt events, so the two
  // are drained in turn for a few rounds. The clock moves only when it is driven here.
  void settle() {
    for (int i = 0; i < 3; ++i) {
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents();
      clock_.runUntilIdle();
    }
  }

 private:
  // The clock is borrowed and must outlive this object. The event monitors are declared before the
  // registry that uses them, so they are destroyed after it.
  platform::VirtualScheduler& clock_;
  platform::AppEventMonitors events_;
  orvek::Windows registry_;
};

// A settings file that could not be read at start, then settings that cannot be written: the window's notice says
// both, in plain words, and drops the second once a write succeeds again.
TEST(StorageNoticeWindow, TheWindowShowsTheNoticeWhileSettingsCannotBeKept) {
  // The folder is declared first and so removed last, and the root must be in place before a suite
  // is opened, so that its file lands in this folder.
  testsupport::TempDir dir;
  platform::ScopedUserDefaultsRoot root(dir.path());
  platform::VirtualScheduler clock;
  platform::ScopedScheduler installed(clock);
  const int n = nextNoticeSuite();
  const std::string corruptName = "dev.orvek.tests.notice-corrupt-" + std::to_string(n);
  const fs::path folder = fs::path(dir.path()) / "config/dev.orvek.app";
  fs::create_directories(folder);
  // Cut-off JSON, which must be on disk before the suite is opened. The temporary stream closes at
  // the end of this statement, so the whole text is there to be read.
  std::ofstream(folder / (corruptName + ".json")) << "{\"terminal.hostSuffix\": ";
  auto& corrupt = UserDefaults::suite(corruptName);
  auto& settings = UserDefaults::suite("dev.orvek.tests.notice-" + std::to_string(n));
  ASSERT_TRUE(corrupt.storageStatus().keptAside);
  const std::string asideText = "A settings file that could not be read was set aside as " +
                                corrupt.storageStatus().keptAside->path.string() + ".";

  // The unreadable suite comes first in the list, so its sentence leads the notice below.
  NoticeWindow shown(clock, settings, std::make_shared<StorageNoticeModel>(std::vector{&corrupt, &settings}, nullptr));
  QMainWindow* window = shown.window();
  ASSERT_NE(window, nullptr);
  window->resize(760, 420);
  shown.settle();
  auto* bar = window->findChild<StorageNoticeBar*>(QStringLiteral("storage-notice"));
  ASSERT_NE(bar, nullptr);
  auto* text = bar->findChild<QLabel*>(QStringLiteral("storage-notice-text"));
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(bar->isVisible());
  EXPECT_EQ(text->text().toStdString(), asideText);

  // Any file at this path has to go first, because a directory cannot be created where a regular
  // file exists.
  fs::remove(settings.filePath());
  fs::create_directories(settings.filePath());  // a folder where the file should go: every write fails
  settings.set("terminal.hostSuffix", ".vm.example");
  shown.settle();
  EXPECT_EQ(text->text().toStdString(), asideText + " Settings cannot be saved to " + settings.filePath().string() +
                                            "; changes last only until Orvek quits.");
  EXPECT_TRUE(bar->isVisible());
  EXPECT_FALSE(testsupport::saveScreen(*window, QStringLiteral("storage-notice")).isEmpty());

  // Removing the folder writes nothing by itself; the new value set next gives the suite a write
  // that can succeed.
  fs::remove_all(settings.filePath());
  settings.set("terminal.hostSuffix", ".vm2.example");
  shown.settle();
  // The sentence about the file set aside remains, since a later good write does not undo what
  // happened at start.
  EXPECT_EQ(text->text().toStdString(), asideText);
}

// A window carries no bar while all is well; the first notice gives it one, which hides again once the notice goes.
TEST(StorageNoticeWindow, AWindowGetsItsBarWithTheFirstNotice) {
  testsupport::TempDir dir;
  platform::ScopedUserDefaultsRoot root(dir.path());
  platform::VirtualScheduler clock;
  platform::ScopedScheduler installed(clock);
  auto& settings = UserDefaults::suite("dev.orvek.tests.notice-later-" + std::to_string(nextNoticeSuite()));
  // This write succeeds before the window exists, so the model has nothing to report when the
  // window is made.
  settings.set("terminal.hostSuffix", ".vm.example");
  NoticeWindow shown(clock, settings, std::make_shared<StorageNoticeModel>(std::vector{&settings}, nullptr));
  QMainWindow* window = shown.window();
  ASSERT_NE(window, nullptr);
  shown.settle();
  // Looked up as a child, because QMainWindow::statusBar() would create a bar if the window had
  // none.
  EXPECT_EQ(window->findChild<StorageNoticeBar*>(), nullptr);

  fs::remove(settings.filePath());
  fs::create_directories(settings.filePath());  // every write fails
  settings.set("terminal.hostSuffix", ".vm2.example");
  shown.settle();
  auto* bar = window->findChild<StorageNoticeBar*>(QStringLiteral("storage-notice"));
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(window->statusBar(), bar);
  EXPECT_TRUE(bar->isVisible());
  EXPECT_EQ(bar->label()->text().toStdString(), "Settings cannot be saved to " + settings.filePath().string() +
                                                    "; changes last only until Orvek quits.");

  fs::remove_all(settings.filePath());
  settings.set("terminal.hostSuffix", ".vm3.example");
  shown.settle();
  EXPECT_FALSE(bar->isVisible());
  // The bar is hidden, not deleted, and no second one was made.
  EXPECT_EQ(window->findChildren<StorageNoticeBar*>().size(), 1);
}

// With nothing wrong the bar stays hidden and takes no room.
TEST(StorageNoticeWindow, NothingShowsWhileAllIsWell) {
  testsupport::TempDir dir;
  platform::ScopedUserDefaultsRoot root(dir.path());
  auto& settings = UserDefaults::suite("dev.orvek.tests.notice-fine-" + std::to_string(nextNoticeSuite()));
  settings.set("k", 1);
  QMainWindow window;
  auto* bar = new StorageNoticeBar(std::make_shared<StorageNoticeModel>(std::vector{&settings}, nullptr));
  window.setStatusBar(bar);
  // A child of a hidden window is never visible, so the window must be shown for the check on the
  // bar to mean anything.
  window.show();
  QCoreApplication::processEvents();
  EXPECT_FALSE(bar->isVisible());
  EXPECT_TRUE(bar->label()->text().isEmpty());
}

// The retries run only while a write waits: none while all is well, one every few seconds while a settings file
// cannot be written (the notice stays), and none once a retry has written it (the notice goes).
TEST(StorageWriteRetry, RetriesRunWhileAWriteWaitsAndStopWhenItIsWritten) {
  testsupport::TempDir dir;
  platform::ScopedUserDefaultsRoot root(dir.path());
  platform::VirtualScheduler clock;
  platform::ScopedScheduler installed(clock);
  auto& settings = UserDefaults::suite("dev.orvek.tests.notice-retry-" + std::to_string(nextNoticeSuite()));
  auto model = std::make_shared<StorageNoticeModel>(std::vector{&settings}, nullptr);
  // Takes the same virtual clock as the test, so its timers can be counted and fired by hand.
  orvek::StorageWriteRetry retry(model, clock);
  clock.runUntilIdle();
  EXPECT_FALSE(retry.waiting());
  EXPECT_EQ(clock.pendingTimerCount(), 0u);

  // Nothing has been written to this new suite, so there is no file to remove first.
  fs::create_directories(settings.filePath());  // a folder where the file should go: every write fails
  settings.set("k", 1);
  clock.runUntilIdle();
  EXPECT_TRUE(retry.waiting());
  EXPECT_EQ(clock.pendingTimerCount(), 1u);
  // Long enough for several retries, all failing. Each must leave a single timer behind, so the
  // count stays at 1 instead of growing.
  clock.advance(orvek::StorageWriteRetry::retryIntervalSeconds * 3);
  EXPECT_TRUE(model->text().has_value());
  EXPECT_EQ(clock.pendingTimerCount(), 1u) << "still failing: the next retry waits";

  fs::remove_all(settings.filePath());
  // No new value is set here: one more interval lets the waiting retry do the write on its own.
  clock.advance(orvek::StorageWriteRetry::retryIntervalSeconds);
  EXPECT_FALSE(retry.waiting());
  EXPECT_EQ(model->text(), std::nullopt);
  std::ifstream written(settings.filePath());
  std::string text((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
  // The file holds the value that was set while writing was impossible, which shows that the retry
  // kept it.
  EXPECT_EQ(text, R"({"k":1})");
  clock.runUntilIdle();
  EXPECT_EQ(clock.pendingTimerCount(), 0u);
}
