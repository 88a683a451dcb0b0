// Memory over a long session of the app as shipped: rounds of the same scripted use across its screens (every
// conversation of the sidebar opened and scrolled through while a reply streams in and rich tables show, sheets
// opened from the sidebar's row menus and closed, the fixture VM's terminal, web pane, diff, info and chat, a first
// message sent into a new chat that the service refuses, the desktop's look switched to dark and back, a second
// window opened and closed, a tab opened and closed, the clock moved on so that streams, timers and idle rounds run).
// After a round of warm-up, the first round's resident memory and open files are the session's level; after the last
// round the resident memory (the app's, and that of its helper processes such as the web engine's) must stay within
// 15% of it and the open files and threads must not have grown; nor may open files, threads or the live objects of
// a class rise round after round for five rounds. CI runs six rounds; a long run by hand:
//
//   ORVEK_MEMORY_SOAK_MINUTES=60 build/tests/UITestDriverTests --gtest_filter='*MemorySoak*'
//
// (ORVEK_MEMORY_SOAK_ROUNDS sets a number of rounds instead.) Each round's figures go to the standard error.

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtGui/QAction>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QToolButton>

#include <algorithm>
#include <climits>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <malloc.h>
#include <unistd.h>

#include "App/Composition/AppComposition.h"
#include "App/Conversation/ChannelViewModel.h"
#include "App/Conversation/Views/Screen/ChannelView.h"
#include "App/Fixtures/FixtureRouter.h"
#include "App/HomeFeed/HomeFeedSidebarView.h"
#include "App/Look/AppStyle.h"
#include "App/Look/EmojiImages.h"
#include "App/Services/MemoryPressure.h"
#include "App/Markdown/MarkdownCaches.h"
#include "App/Services/AppServices.h"
#include "App/Look/ComposerTextView.h"
#include "App/HomeFeed/HomeFeedSidebarListView.h"
#include "App/Shell/MainWindow.h"
#include "App/Shell/Windows.h"
#include "App/TerminalScreen/VMTerminalView.h"
#include "App/UITest/UITestDriver.h"
#include "App/VM/Detail/VMDetailView.h"
#include "App/VM/Detail/VMDetailWebPane.h"
#include "App/VMWeb/VMWebView.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"
#include "WebPageUITestSupport.h"

// mimalloc's collection, present when the program links it in place of the C library's allocator.
extern "C" void mi_collect(bool force) __attribute__((weak));

namespace {

using orvek::uitest::UITestDriver;

// The bytes of the blocks the program holds, where the C library's allocator serves them (it counts them; mimalloc
// and the sanitizers' allocators do not count them for us).
std::optional<std::size_t> heapInUseBytes() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return std::nullopt;
#else
  if (mi_collect) return std::nullopt;
  const struct mallinfo2 heap = mallinfo2();
  return heap.uordblks + heap.hblkhd;
#endif
}

int fromEnvironment(const char* name, int fallback) {
  const char* text = std::getenv(name);
  const int value = text ? std::atoi(text) : 0;
  return value > 0 ? value : fallback;
}

// The process's resident memory in KiB and its open files.
long residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}
// The resident memory in KiB of the process's descendants (the web engine's processes, shells), each read from
// its status file.
long descendantsResidentKiB() {
  std::map<long, std::vector<long>> children;
  const QDir proc(QStringLiteral("/proc"));
  for (const QString& name : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool number = false;
    const long pid = name.toLong(&number);
    if (!number) continue;
    std::ifstream stat("/proc/" + name.toStdString() + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    long parent = 0;
    char state = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &parent) == 2) children[parent].push_back(pid);
  }
  long total = 0;
  std::vector<long> pending = children[static_cast<long>(getpid())];
  while (!pending.empty()) {
    const long pid = pending.back();
    pending.pop_back();
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("VmRSS:", 0) == 0) total += std::atol(line.c_str() + 6);
    }
    for (long child : children[pid]) pending.push_back(child);
  }
  return total;
}
// The open files, less the database files of the web engine's stores (its history, cookies and their journals, a
// few for each VM's store) and of the account's store (its writer, up to five readers and the connection that copies
// its log back, each with the file and its log): each opens them as they are first needed, which may be late in a
// long run (the store's copy first runs once its log has grown to a thousand pages), and keeps them. A store opened
// again and again would still show, in the threads each store's connections run on.
long openFiles() {
  const QDir folder(QStringLiteral("/proc/self/fd"));
  long count = 0;
  for (const QFileInfo& fd : folder.entryInfoList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
    const QString target = fd.symLinkTarget();
    const bool store = target.contains(QStringLiteral("/VMWebViewDataStores/")) ||
                       target.contains(QStringLiteral("/AccountStores/"));
    if (!store) ++count;
  }
  return count;
}
// The process's threads, those of them that are workers of a thread pool, and those of Qt's pools.
std::tuple<long, long, long> threadCounts() {
  const QDir folder(QStringLiteral("/proc/self/task"));
  const QStringList tasks = folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  long pooled = 0;
  long qtPooled = 0;
  for (const QString& task : tasks) {
    std::ifstream comm("/proc/self/task/" + task.toStdString() + "/comm");
    std::string name;
    if (!std::getline(comm, name)) continue;
    // Qt's pools' workers, and the web engine's pool's.
    const bool qt = name == "Thread (pooled)";
    if (qt) ++qtPooled;
    if (qt || name.rfind("ThreadPoolForeg", 0) == 0 || name.rfind("ThreadPoolBackg", 0) == 0) ++pooled;
  }
  return {static_cast<long>(tasks.size()), pooled, qtPooled};
}

// The live objects under the application and its top-level windows, by class.
std::map<std::string, long> liveObjects() {
  std::map<std::string, long> counts;
  for (QObject* object : qApp->findChildren<QObject*>()) counts[object->metaObject()->className()]++;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->parent()) continue;
    counts[top->metaObject()->className()]++;
    for (QObject* object : top->findChildren<QObject*>()) counts[object->metaObject()->className()]++;
  }
  return counts;
}

// The longest run of rounds over which `readings` rose round after round: a leak of a file, a thread or an object
// a round shows as such a run long before it passes a bound on the total.
int longestRise(const std::vector<long>& readings) {
  int longest = 0;
  int run = 0;
  for (std::size_t i = 1; i < readings.size(); ++i) {
    run = readings[i] > readings[i - 1] ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}
constexpr int kRisingRounds = 5;

// Moves the app's clock on by `seconds` in steps of a tenth, the events of each step processed.
void passTime(UITestDriver& app, double seconds) {
  auto& clock = orvek::uitest::appServices().scheduler();
  const auto until = clock.now().nanoseconds + static_cast<std::int64_t>(seconds * 1e9);
  app.waitUntil([&] { return clock.now().nanoseconds >= until; }, platform::seconds(seconds + 1),
                platform::seconds(0.1));
}

// The open files and threads once work in flight has let go of its own (a request's socket, a shell's pipe): the
// fewest of a few readings a tenth of a second apart on the app's clock. The thread pools' workers are left out, and
// with Qt's the event file each one's event loop holds: a pool makes them as its work needs, up to its bound (the
// machine's cores), and lets an idle one go only after a while without work, so on a machine of many cores their
// number climbs for dozens of rounds and then stays. (The web engine's workers hold no event file of their own.)
std::pair<long, long> steadyFilesAndThreads(UITestDriver& app) {
  long files = LONG_MAX;
  long threads = LONG_MAX;
  for (int i = 0; i < 6; ++i) {
    if (i > 0) passTime(app, 0.1);
    const auto [all, pooled, qtPooled] = threadCounts();
    files = std::min(files, openFiles() - qtPooled);
    threads = std::min(threads, all - pooled);
  }
  return {files, threads};
}

// The sidebar's list on screen (each mode has its own), or null.
orvek::HomeFeedSidebarListView* sidebarList(UITestDriver& app) {
  orvek::HomeFeedSidebarListView* shown = nullptr;
  for (auto* list : app.window().findChildren<orvek::HomeFeedSidebarListView*>()) {
    if (list->isVisible()) shown = list;
  }
  return shown;
}

// Clicks the list's row as the pointer does, once it is scrolled into view.
void clickRow(UITestDriver& app, orvek::HomeFeedSidebarListView* list, int row) {
  const auto index = list->listModel().index(row);
  list->scrollTo(index);
  app.settle();
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
}

// The shown widget of that name (hidden screens kept in the window's deck have their own), or null.
QWidget* shownNamed(UITestDriver& app, const QString& objectName) {
  for (auto* widget : app.window().findChildren<QWidget*>(objectName)) {
    if (widget->isVisible() && widget->isEnabled()) return widget;
  }
  return nullptr;
}

// Picks a mode of the VM screen's bar: its button, or the item of the bar's mode menu when the bar is folded.
bool pickMode(UITestDriver& app, const char* mode) {
  const QString button = QStringLiteral("vm-detail-mode-") + QLatin1String(mode);
  QWidget* shown = nullptr;
  QToolButton* folded = nullptr;
  if (!app.waitUntil([&] {
        shown = shownNamed(app, button);
        folded = qobject_cast<QToolButton*>(shownNamed(app, QStringLiteral("vm-detail-mode-menu")));
        return shown || (folded && folded->menu());
      }, platform::seconds(10))) {
    return false;
  }
  if (shown) {
    QTest::mouseClick(shown, Qt::LeftButton, {}, shown->rect().center());
    app.settle();
    return true;
  }
  return homefeedui::chooseFromMenuUnder(app, folded, folded->menu(), button + QStringLiteral("-item"));
}

// The conversations the sidebar lists, in its order.
std::vector<std::string> sidebarConversations(UITestDriver& app) {
  std::vector<std::string> ids;
  auto* list = sidebarList(app);
  if (!list) return ids;
  std::set<std::string> seen;
  for (int i = 0; i < list->listModel().rowCount(); ++i) {
    const auto* item = list->listModel().itemAt(i);
    const auto* conversation = item ? item->asConversation() : nullptr;
    if (conversation && seen.insert(conversation->conversationID).second) ids.push_back(conversation->conversationID);
  }
  return ids;
}

// The desktop's look switched to dark and back to light, as its appearance setting does, each drawn.
void switchLooks(UITestDriver& app) {
  const auto styles = qApp->findChildren<orvek::AppStyle*>();
  ASSERT_FALSE(styles.isEmpty());
  // The desktop portal's dark, then no word from it, which is the desktop's own light palette here.
  for (const std::optional<std::uint32_t> scheme : {std::optional<std::uint32_t>(1u), std::optional<std::uint32_t>()}) {
    for (auto* style : styles) style->setPortalColorScheme(scheme);
    app.settle();
    (void)app.window().grab();
  }
}

// Opens a sheet from a sidebar row's menu and closes it with Escape, as a user looking at it and changing their mind.
void openAndCloseSheet(UITestDriver& app, const QString& rowName, const std::string& item, const QString& sheet) {
  auto* sidebar = app.find<orvek::HomeFeedSidebarView>(QStringLiteral("home-sidebar"));
  ASSERT_NE(sidebar, nullptr);
  ASSERT_TRUE(app.waitUntil([&] { return sidebar->list()->rowNamed(rowName) >= 0; }, platform::seconds(60)));
  ASSERT_TRUE(homefeedui::chooseFromRowMenu(app, sidebar, rowName, item)) << item;
  QDialog* shown = nullptr;
  ASSERT_TRUE(app.waitUntil([&] { return (shown = homefeedui::shownDialog(sheet)) != nullptr; }, platform::seconds(30)))
      << sheet.toStdString() << " did not show";
  app.settle();
  QTest::keyClick(shown, Qt::Key_Escape);
  ASSERT_TRUE(app.waitUntil([&] { return homefeedui::shownDialog(sheet) == nullptr; }, platform::seconds(30)))
      << sheet.toStdString() << " did not close";
}

// A first message typed into a new chat of the VM (the bar's New Chat, which opens a tab) and sent; with
// -UITestFailFirstSend the service refuses to make the conversation and the composer says so. The tab is closed.
void failedFirstSend(UITestDriver& app) {
  QWidget* newChat = nullptr;
  ASSERT_TRUE(app.waitUntil([&] { return (newChat = shownNamed(app, QStringLiteral("new-conversation"))) != nullptr; },
                            platform::seconds(30)));
  QTest::mouseClick(newChat, Qt::LeftButton, {}, newChat->rect().center());
  orvek::ComposerTextView* composer = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    composer = qobject_cast<orvek::ComposerTextView*>(shownNamed(app, QStringLiteral("composer")));
    return composer != nullptr;
  }, platform::seconds(30)));
  composer->setFocus();
  QTest::keyClicks(composer, QStringLiteral("Run the tests and tell me what fails."));
  QTest::keyClick(composer, Qt::Key_Return);
  ASSERT_TRUE(app.waitUntil([&] { return shownNamed(app, QStringLiteral("composer-send-error")) != nullptr; },
                            platform::seconds(60)))
      << "the refused first send was not shown";
  // The new chat came in a tab of its own: closed again, as a user tidying up does.
  QAction* close = app.window().menuBar()->findChild<QAction*>(QStringLiteral("menu-close-tab"));
  ASSERT_TRUE(close && close->isEnabled());
  close->trigger();
  app.settle();
}

// One round of use: what a user does across the screens in a few minutes.
void oneRound(UITestDriver& app) {
  ASSERT_TRUE(app.click(QStringLiteral("home-mode-conversations")));
  ASSERT_TRUE(app.waitUntil([&] { return !sidebarConversations(app).empty(); }, platform::seconds(60)));
  for (const std::string& conversation : sidebarConversations(app)) {
    auto* list = sidebarList(app);
    ASSERT_NE(list, nullptr);
    const int row = homefeedui::feedRow(list, conversation);
    if (row < 0) continue;
    clickRow(app, list, row);
    ASSERT_TRUE(app.waitUntil([&] { return homefeedui::visibleChannel(app, conversation) != nullptr; },
                              platform::seconds(60)))
        << conversation << " did not open";
    passTime(app, 1);
    // Read from the top to the end again, as a reader looking something up.
    for (const char* command : {"menu-scroll-top", "menu-scroll-bottom"}) {
      if (QAction* action = app.window().menuBar()->findChild<QAction*>(QString::fromLatin1(command));
          action && action->isEnabled()) {
        action->trigger();
        passTime(app, 1);
      }
    }
  }

  // The fixture VM's screen: its terminal, its diff, its chat.
  // A conversation's tags sheet, looked at and closed.
  openAndCloseSheet(app, QStringLiteral("home-row-conv-conv-alpha-2"), "home-conv-menu-tags-conv-alpha-2",
                    QStringLiteral("conversation-tags-sheet"));
  if (::testing::Test::HasFatalFailure()) return;

  // The fixture VM's sheets from its row, then its screen.
  const std::string alpha = orvek::uitest::fixtureEnv().alphaVMName();
  ASSERT_TRUE(app.click(QStringLiteral("home-mode-vms")));
  const QString vmRow = QString::fromStdString("home-row-vm-" + alpha);
  openAndCloseSheet(app, vmRow, "home-vm-menu-edit-tags-" + alpha, QStringLiteral("edit-vm-tags"));
  if (::testing::Test::HasFatalFailure()) return;
  openAndCloseSheet(app, vmRow, "home-vm-menu-copy-vm-" + alpha, QStringLiteral("copy-vm-sheet"));
  if (::testing::Test::HasFatalFailure()) return;
  orvek::HomeFeedSidebarListView* list = nullptr;
  ASSERT_TRUE(app.waitUntil([&] { return (list = sidebarList(app)) && list->rowNamed(vmRow) >= 0; },
                            platform::seconds(60)))
      << "the VM list does not show " << vmRow.toStdString();
  clickRow(app, list, list->rowNamed(vmRow));
  ASSERT_TRUE(app.waitUntil([&] {
    for (auto* view : app.window().findChildren<orvek::VMDetailView*>()) {
      if (view->isVisible() && view->model().vmName() == alpha) return true;
    }
    return false;
  }, platform::seconds(60)));
  for (const char* mode : {"terminal", "web", "diff", "info", "chat"}) {
    EXPECT_TRUE(pickMode(app, mode)) << "the VM screen has no mode " << mode;
    passTime(app, 2);
    if (std::string_view(mode) == "web") {
      // The VM's website in the in-app browser: the web engine loads and draws it in real time.
      orvek::VMDetailWebPane* pane = nullptr;
      EXPECT_TRUE(webpageui::waitForPage(app, [&] {
        for (auto* shown : app.window().findChildren<orvek::VMDetailWebPane*>()) {
          if (shown->isVisible() && shown->webView() && shown->webView()->webView()) pane = shown;
        }
        return pane && webpageui::drawn(*pane->webView()->webView());
      })) << "the VM's website did not show";
    }
  }
  failedFirstSend(app);
  if (::testing::Test::HasFatalFailure()) return;
  switchLooks(app);
  if (::testing::Test::HasFatalFailure()) return;

  // A second window, used and closed; a tab opened and closed.
  auto& windows = orvek::uitest::appComposition().windows();
  const std::size_t before = windows.windows.peek().size();
  windows.openWindow();
  ASSERT_TRUE(app.waitUntil([&] { return windows.windows.peek().size() > before; }));
  passTime(app, 2);
  for (orvek::MainWindow* main : windows.windows.peek()) {
    if (main && main->window() && main->window() != &app.window()) main->window()->close();
  }
  ASSERT_TRUE(app.waitUntil([&] { return windows.windows.peek().size() == before; }, platform::seconds(30)));
  for (const char* command : {"menu-new-tab", "menu-close-tab"}) {
    if (QAction* action = app.window().menuBar()->findChild<QAction*>(QString::fromLatin1(command));
        action && action->isEnabled()) {
      action->trigger();
      app.settle();
    }
  }
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (qobject_cast<QDialog*>(top) && top->isVisible()) top->close();
  }
  // A quiet minute on the app's clock: streams, retries, idle rounds and the caches' trims run.
  passTime(app, 60);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  app.settle();
}

class MemorySoak : public ::testing::TestWithParam<std::vector<std::string>> {
 protected:
  void TearDown() override { orvek::setFixtureLaunchArgumentsForTesting(std::nullopt); }
  orvek::uitest::FixtureLaunch launch_;
};

// The fixture switches of the run: the test's, and those ORVEK_MEMORY_SOAK_SWITCHES adds (words apart by spaces,
// "-UITestBigConversation 3000 -UITestHugeBodies 1" for a conversation of thousands of long replies).
std::vector<std::string> soakSwitches(std::vector<std::string> switches) {
  if (const char* more = std::getenv("ORVEK_MEMORY_SOAK_SWITCHES")) {
    for (const QString& word : QString::fromUtf8(more).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
      switches.push_back(word.toStdString());
    }
  }
  return switches;
}

TEST_P(MemorySoak, RoundsOfUseAcrossTheScreensHoldTheirMemoryAndFiles) {
  // The fixture service reads its scenarios from the program's command line, as a launch with these switches has it.
  const std::vector<std::string> switches = soakSwitches(GetParam());
  std::vector<std::string> commandLine{"orvek"};
  commandLine.insert(commandLine.end(), switches.begin(), switches.end());
  orvek::setFixtureLaunchArgumentsForTesting(commandLine);
  UITestDriver app(switches);
  app.window().resize(1200, 760);
  ASSERT_NE(homefeedui::loadedFeed(app), nullptr);
  const int rounds = fromEnvironment("ORVEK_MEMORY_SOAK_ROUNDS", 6);
  const int minutes = fromEnvironment("ORVEK_MEMORY_SOAK_MINUTES", 0);
  const auto start = std::chrono::steady_clock::now();
  // Each round's readings, from the first round after the warm-up on.
  std::vector<long> rss;
  std::vector<long> files;
  std::vector<long> threads;
  std::vector<long> helpers;
  std::map<std::string, std::vector<long>> objects;
  // A round of warm-up first: what is made once on first use (the thread pools' threads with their event files, the
  // fonts, icons and grammars) is made there, not counted as growth.
  oneRound(app);
  if (::testing::Test::HasFatalFailure()) return;
  for (int round = 0;; ++round) {
    oneRound(app);
    if (::testing::Test::HasFatalFailure()) return;
    rss.push_back(residentKiB());
    const auto [steadyFiles, steadyThreads] = steadyFilesAndThreads(app);
    files.push_back(steadyFiles);
    threads.push_back(steadyThreads);
    helpers.push_back(descendantsResidentKiB());
    const auto counts = liveObjects();
    // A class first seen in a later round counts as none in the rounds before.
    for (const auto& [name, count] : counts) objects[name].resize(rss.size() - 1, 0);
    for (auto& [name, readings] : objects) {
      const auto found = counts.find(name);
      readings.push_back(found == counts.end() ? 0 : found->second);
    }
    std::fprintf(stderr,
                 "memory soak round %d: %ld KiB resident, %ld open files, %ld threads (the pools' workers left out), "
                 "%ld KiB in its helper processes\n",
                 round + 1, rss.back(), files.back(), threads.back(), helpers.back());
    // Resident memory that grows while the blocks held stay flat is the allocator's, not the program's; the C
    // library's allocator (a build without mimalloc) counts them.
    if (const auto held = heapInUseBytes()) std::fprintf(stderr, "  heap in use: %zu KiB\n", *held / 1024);
    // What the message text's caches hold (they are bounded by entries and bytes; a round's texts are the same
    // texts, so they hold as much after each).
    if (const auto* caches = orvek::uitest::appServices().conversations.markdownCaches) {
      std::fprintf(stderr,
                   "  text caches: %zu pieces (%zu KiB), %zu block lists (%zu KiB), %zu segment lists (%zu KiB), "
                   "%zu tables; streaming %zu pieces\n",
                   caches->inlineCache.cache.settled.count(), caches->inlineCache.cache.settled.bytes() / 1024,
                   caches->blocks.blockStore.settled.count(), caches->blocks.blockStore.settled.bytes() / 1024,
                   caches->blocks.segmentStore.settled.count(), caches->blocks.segmentStore.settled.bytes() / 1024,
                   caches->tableLayout.store.settled.count(), caches->inlineCache.cache.streaming.count());
    }
    // With ORVEK_MEMORY_SOAK_FILES=1 the open files are listed too, to tell which ones came.
    if (std::getenv("ORVEK_MEMORY_SOAK_FILES")) {
      const QDir folder(QStringLiteral("/proc/self/fd"));
      for (const QFileInfo& fd : folder.entryInfoList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
        std::fprintf(stderr, "  %s -> %s\n", qPrintable(fd.fileName()), qPrintable(fd.symLinkTarget()));
      }
      const QDir tasks(QStringLiteral("/proc/self/task"));
      for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        std::ifstream comm("/proc/self/task/" + task.toStdString() + "/comm");
        std::string name;
        std::getline(comm, name);
        std::fprintf(stderr, "  thread %s %s\n", qPrintable(task), name.c_str());
      }
    }
    // With ORVEK_MEMORY_SOAK_OBJECTS=1 the live objects are listed by class, to tell which ones stay behind.
    if (std::getenv("ORVEK_MEMORY_SOAK_OBJECTS")) {
      for (const auto& [name, count] : counts) std::fprintf(stderr, "  objects %s %ld\n", name.c_str(), count);
    }
    const bool timeUp = minutes > 0 && std::chrono::steady_clock::now() - start >= std::chrono::minutes(minutes);
    if (minutes > 0 ? timeUp : round + 1 >= rounds) break;
  }
  EXPECT_LE(rss.back(), rss.front() + rss.front() * 15 / 100)
      << "resident memory grew from " << rss.front() << " KiB after the first round to " << rss.back()
      << " after the last";
  EXPECT_LE(files.back(), files.front()) << "open files grew from " << files.front() << " to " << files.back();
  EXPECT_LE(threads.back(), threads.front()) << "threads grew from " << threads.front() << " to " << threads.back();
  EXPECT_LE(helpers.back(), helpers.front() + helpers.front() * 15 / 100)
      << "the helper processes' resident memory grew from " << helpers.front() << " KiB after the first round to "
      << helpers.back() << " after the last";
  // Too few rounds show a slow leak within those bounds; what rises every round for several rounds is one.
  EXPECT_LT(longestRise(files), kRisingRounds) << "open files rose round after round";
  EXPECT_LT(longestRise(threads), kRisingRounds) << "threads rose round after round";
  for (const auto& [name, readings] : objects) {
    EXPECT_LT(longestRise(readings), kRisingRounds)
        << "the live " << name << " objects rose round after round, from " << readings.front() << " to "
        << readings.back();
  }
}

INSTANTIATE_TEST_SUITE_P(FixtureSwitches, MemorySoak,
                         ::testing::Values(std::vector<std::string>{
                             "-UITestRichTranscript", "1", "-UITestStreamingReply", "1", "-UITestFailFirstSend", "1",
                             "-UITest.TerminalSessions", "mac-1,mac-2"}));

}  // namespace

extern "C" void mi_collect(bool force) __attribute__((weak));

namespace {

// The resident memory in KiB once the allocator has given back to the system what it keeps of freed memory (the
// programs' mimalloc when it is linked; the sanitizers' builds have their own).
long residentCollectedKiB() {
  if (mi_collect) mi_collect(true);
  return residentKiB();
}

class BigConversationMemory : public ::testing::Test {
 protected:
  void TearDown() override {
    orvek::uitest::appServices().defaults().removeObject("UITest.BigConversation");
    orvek::uitest::appServices().defaults().removeObject("UITest.HugeBodies");
  }
  orvek::uitest::FixtureLaunch launch_;
};

// A conversation of 3,000 long messages opened from the sidebar: the memory it takes, at its peak while it opens and
// once it has settled, is the transcript's model and the rows on screen, not copies of the texts beside them (the
// service's answer as records, text and bytes at once; the store's read beside the snapshots made of it; every
// reply again in its group's spoken label, and once more in each copy of its group). It took about six times the
// texts it holds (0.9 GB for 150 MB), now about three; it must stay within four and a half.
TEST_F(BigConversationMemory, AnOpenedConversationHoldsItsTextsFewTimesOver) {
  UITestDriver app({"-UITestBigConversation", "3000", "-UITestHugeBodies", "1"});
  app.window().resize(1200, 800);
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  passTime(app, 2);
  const long residentBefore = residentCollectedKiB();
  ASSERT_TRUE(homefeedui::clickConversationRow(app, feed, "conv-alpha-1"));
  auto* messages = homefeedui::shownMessages(app, "conv-alpha-1", 2500, platform::seconds(600));
  ASSERT_NE(messages, nullptr);
  const long residentShown = residentKiB();
  // The open settles: the store's write of what was read, the idle rounds and the caches' trims run.
  passTime(app, 30);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  app.settle();
  const long residentSettled = residentCollectedKiB();
  // The texts the transcript holds: each message's reply, reasoning, tool output and model message.
  auto* channel = homefeedui::visibleChannel(app, "conv-alpha-1");
  ASSERT_NE(channel, nullptr);
  std::size_t textBytes = 0;
  for (const auto& m : channel->model()->transcript().derivation().transcriptMessages().messages) {
    textBytes += m.displayText().size() + m.thinkingText().value_or("").size() +
                 m.toolResultText().value_or("").size() + m.llmData().value_or("").size();
  }
  const long textKiB = static_cast<long>(textBytes / 1024);
  ASSERT_GT(textKiB, 50 * 1024) << "the conversation's replies are not the long ones";
  const long taken = std::max(residentShown, residentSettled) - residentBefore;
  std::fprintf(stderr,
               "big conversation: resident %ld KiB before the open, %ld once shown, %ld settled; its texts %ld KiB\n",
               residentBefore, residentShown, residentSettled, textKiB);
  EXPECT_LE(2 * taken, 9 * textKiB) << "the open took " << taken << " KiB for " << textKiB << " KiB of texts";
}

}  // namespace

namespace {

// Critical memory pressure empties the emoji pictures' cache with the app's other caches: an emoji shown after it is
// drawn again, one shown before it was not.
TEST(MemoryPressureUITest, CriticalPressureLetsTheEmojiPicturesGo) {
  UITestDriver app;
  ASSERT_NE(homefeedui::loadedFeed(app), nullptr);
  auto* pressure = orvek::uitest::appServices().shell.memoryPressure;
  ASSERT_NE(pressure, nullptr);
  const QString rocket = QString::fromUtf8("\U0001F680");
  const QFont font = orvek::EmojiImages::colourEmojiFont(QFont());
  auto show = [&] { orvek::EmojiImages::pixmap(rocket, font, Qt::black, 1.0); };
  show();
  const int drawn = orvek::EmojiImages::drawnCount();
  show();
  EXPECT_EQ(orvek::EmojiImages::drawnCount(), drawn) << "an emoji in the cache was drawn again";
  pressure->trigger(orvek::MemoryPressure::Level::critical);
  ASSERT_TRUE(app.waitUntil([&] {
    show();
    return orvek::EmojiImages::drawnCount() > drawn;
  }, platform::seconds(30))) << "the emoji pictures outlived critical memory pressure";
}

}  // namespace
