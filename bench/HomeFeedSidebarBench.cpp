// The home feed's sidebar on a long feed, offscreen:
//
// - Scrolling the list of 10,000 rows from top to bottom one frame at a time (each frame scrolls, lays out and
//   paints the viewport; the worst frame is reported in ms, target under 16 ms).
//   The same with every VM expanded over three nested chats and "Show more".
// - One keystroke in the search field of the sidebar column over a feed model with 10,000 conversations cached:
//   the key goes to the real field, the virtual clock passes the 0.12 s debounce, and the time is taken from the
//   debounce firing until the list holds the new rows and has painted them (target under 16 ms); the keystroke's
//   own handling is reported beside it. Each of the five keys is printed with its rows, wall time and main-thread
//   CPU time; between keys the event loop's idle turns run, as they do between a typist's keys.
// - "bulk-1999" typed key by key into the search of the VMs mode over 20,000 VMs, each key from press to painted
//   list (target under 16 ms); the first key (a search of the whole list) and the later ones (narrowing it) are also
//   reported apart. Each key is printed with its rows, wall time, main-thread CPU time (what a frame waits for) and
//   process CPU time, then the worst key; between keys, and before the first, the event loop's idle turns run.
//
// Frame figures are printed as wall time and as CPU time of the whole process; on a busy machine the CPU time is
// the one to judge by.

#include <benchmark/benchmark.h>

#include <QtCore/QTemporaryDir>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include "App/Look/LineField.h"
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QScrollBar>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/HomeFeed/HomeFeedLoadState.h"
#include "App/HomeFeed/HomeFeedModel.h"
#include "App/HomeFeed/HomeFeedSidebarState.h"
#include "App/HomeFeed/HomeFeedSearchDebounce.h"
#include "App/HomeFeed/HomeFeedSidebarHeader.h"
#include "App/HomeFeed/HomeFeedSidebarListView.h"
#include "App/HomeFeed/HomeFeedSidebarView.h"
#include "App/Shell/SidebarToolbar.h"
#include "DrevanKit/Store.h"
#include "HomeFeedBenchSupport.h"
#include "Platform/Paths.h"
#include "Platform/Scheduler.h"

namespace {

double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double worst(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); }

// Presses and releases one key (a digit, a lower-case letter or "-") in the field, as typing it does.
void typeKey(QWidget* field, char key) {
  const QString text(QChar::fromLatin1(key));
  int code = Qt::Key_Minus;
  if (key >= '0' && key <= '9') code = Qt::Key_0 + (key - '0');
  if (key >= 'a' && key <= 'z') code = Qt::Key_A + (key - 'a');
  QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier, text);
  QApplication::sendEvent(field, &press);
  QKeyEvent release(QEvent::KeyRelease, code, Qt::NoModifier, text);
  QApplication::sendEvent(field, &release);
}

using Clock = std::chrono::steady_clock;
using orvek::RecentConversation;
using orvek::RecentFeedItem;
using orvek::RecentVM;

// CPU time of the whole process (the painter's helper threads included), in ms: on a busy machine the wall time of
// a frame also counts the time the process waited for a processor.
double processCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// CPU time of the calling thread (the main thread: what a frame waits for), in ms.
double threadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

std::vector<RecentFeedItem> benchFeed(int count) {
  std::vector<RecentFeedItem> items;
  items.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    if (i % 25 == 0) {
      RecentVM vm;
      vm.vmName = "vm-" + std::to_string(i / 25);
      vm.searchKey = vm.vmName;
      items.push_back(RecentFeedItem::vm(vm));
      continue;
    }
    RecentConversation c;
    c.conversationID = "conv-" + std::to_string(i);
    c.vmName = "vm-" + std::to_string(i / 25);
    c.title = "Fix the flaky build step number " + std::to_string(i);
    c.snippet = "The last message of conversation " + std::to_string(i) + " says what happened next";
    c.updatedAt = platform::Instant::fromReference(800'000'000.0 - i);
    c.searchKey = (*c.title + " " + *c.snippet + " " + c.vmName);
    items.push_back(RecentFeedItem::conversation(c));
  }
  return items;
}

// Scrolls the list over the content from top to bottom, one frame at a time, and reports the frame times.
void scrollSidebarList(benchmark::State& state, orvek::SidebarListInputs in) {
  orvek::HomeFeedSidebarListView list(platform::Scheduler::real());
  list.resize(300, 800);
  list.setContent(orvek::buildSidebarList(std::move(in)));
  list.show();
  QApplication::processEvents();
  QApplication::processEvents();

  state.counters["content_px"] = list.verticalScrollBar()->maximum();
  double worst = 0;
  double worstCpu = 0;
  double total = 0;
  std::int64_t frames = 0;
  for (auto _ : state) {
    auto* bar = list.verticalScrollBar();
    bar->setValue(0);
    list.viewport()->repaint();
    const int step = 120;  // a brisk wheel flick per frame
    for (int y = 0; y <= bar->maximum(); y += step) {
      const auto start = Clock::now();
      const double cpuStart = processCpuMs();
      bar->setValue(y);
      list.viewport()->repaint();
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      worst = std::max(worst, ms);
      worstCpu = std::max(worstCpu, processCpuMs() - cpuStart);
      total += ms;
      ++frames;
    }
  }
  state.counters["worst_frame_ms"] = worst;
  state.counters["worst_frame_cpu_ms"] = worstCpu;
  state.counters["mean_frame_ms"] = frames ? total / static_cast<double>(frames) : 0;
  state.counters["frames"] = static_cast<double>(frames);
}

void BM_SidebarScroll10k(benchmark::State& state) {
  orvek::SidebarListInputs in;
  in.items = benchFeed(10'000);
  scrollSidebarList(state, std::move(in));
}
BENCHMARK(BM_SidebarScroll10k)->Unit(benchmark::kMillisecond)->Iterations(1);

// The same feed with every VM expanded: three nested chats (one with tags) and "Show more" under each VM row.
void BM_SidebarScroll10kExpandedVMs(benchmark::State& state) {
  orvek::SidebarListInputs in;
  in.items = benchFeed(10'000);
  in.chatsFor = [](const std::string& vmName) -> std::optional<orvek::VMChatsShown> {
    orvek::VMChatsShown chats;
    for (int i = 0; i < 3; ++i) {
      RecentConversation c;
      c.conversationID = vmName + "-chat-" + std::to_string(i);
      c.vmName = vmName;
      c.title = "Nested chat " + std::to_string(i) + " of " + vmName;
      if (i == 1) c.parsedTags = {"backend", "urgent"};
      c.updatedAt = platform::Instant::fromReference(800'000'000.0 - i);
      chats.shown.push_back(std::move(c));
    }
    chats.more = true;
    return chats;
  };
  scrollSidebarList(state, std::move(in));
}
BENCHMARK(BM_SidebarScroll10kExpandedVMs)->Unit(benchmark::kMillisecond)->Iterations(1);

// A signed-in account with the feed model and its sidebar column open on the search field; the derived benchmarks
// seed the account's store first.
struct SidebarSearchBench : homefeedbench::BenchEnvironment {
  std::shared_ptr<orvek::AuthManager> auth;
  std::optional<homefeedbench::BenchAccount> account;
  std::unique_ptr<orvek::HomeFeedDefaults> defaults;
  std::unique_ptr<orvek::HomeFeedModel> model;
  std::unique_ptr<orvek::HomeFeedSidebarView> view;

  SidebarSearchBench() {
    auth = homefeedbench::signIn(*keychain, vs, {"acct"});
    account.emplace(dir, "acct");
  }
  ~SidebarSearchBench() {
    view.reset();
    model.reset();
    vs.run(account->client->shutdown());
  }

  // Loads the seeded feed (at most `feedItems` items) in the scene mode and opens the sidebar's search.
  void open(const std::string& sceneMode, int feedItems) {
    defaults = std::make_unique<orvek::HomeFeedDefaults>(platform::UserDefaults::standard());
    model = homefeedbench::makeModel(auth, *account, defaults.get());
    model->sidebar().sceneModeRaw.set(sceneMode);
    auto vms = vs.run(account->engine->vmListItems());
    auto items = vs.run(account->engine->recentFeedItems(feedItems));
    model->applyFeed(std::move(vms), std::move(items), orvek::HomeFeedStats{});
    model->loading().isLoading.set(false);
    view = std::make_unique<orvek::HomeFeedSidebarView>(*model);
    view->resize(300, 900);
    view->show();
    model->openSearch();
    settle();
  }

  void settle() {
    vs.pump();
    QApplication::processEvents();
    vs.pump();
    view->list()->viewport()->repaint();
  }

  orvek::LineField* field() const { return view->header()->searchField(); }
};

// The event loop's idle turns between a typist's keys: they run what the list queued for them (the emoji it draws
// ahead of need).
void idleTurns() {
  for (int turn = 0; turn < 64; ++turn) QApplication::processEvents();
}

// A feed model over one account's file cache of 400 VMs × 25 conversations, with every cached conversation in its
// feed, and the sidebar column on it.
struct KeystrokeBench : SidebarSearchBench {
  static constexpr int kVMs = 400;
  static constexpr int kConversationsPerVM = 25;

  KeystrokeBench() {
    seed();
    open("conversations", kVMs * kConversationsPerVM);
  }

  // Stopped VMs: the service-side search only asks running ones, so no request leaves the machine.
  void seed() {
    std::vector<DrevanKit::TestSeedVM> vms;
    std::vector<DrevanKit::TestSeedConversation> conversations;
    const auto now = platform::Scheduler::shared().nowWall();
    for (int v = 0; v < kVMs; ++v) {
      DrevanWire::VM vm;
      vm.vmName = "vm-" + std::to_string(v);
      vm.sshDest = vm.vmName + ".ssh";
      vm.status = "stopped";
      vm.region = "eu";
      vms.push_back(DrevanKit::TestSeedVM{vm, std::nullopt, true, 0});
      for (int c = 0; c < kConversationsPerVM; ++c) {
        const int n = v * kConversationsPerVM + c;
        DrevanWire::Conversation conv;
        conv.conversationID = "conv-" + std::to_string(n);
        conv.slug = "Fix the flaky build step number " + std::to_string(n);
        conv.userInitiated = true;
        conv.createdAt = now.addingSeconds(-86400.0 * 30);
        conv.updatedAt = now.addingSeconds(-static_cast<double>(n) * 61);
        conversations.push_back(DrevanKit::TestSeedConversation{
            conv, vm.vmName, false, "The last message of conversation " + std::to_string(n) + " says what happened"});
      }
    }
    account->client->store()->seed(vms, conversations, {});
  }

  // The search text as if typed and left to settle (not measured). Keys come at least a debounce apart, and the
  // event loop's idle turns between them run what the list queued for them (the emoji it draws ahead of need).
  void settleOn(const QString& text) {
    field()->setText(text);
    Q_EMIT field()->textEdited(text);
    vs.advance(orvek::HomeFeedSearchDebounce::kDelaySeconds);
    settle();
    idleTurns();
  }
};

KeystrokeBench& keystrokeBench() {
  static KeystrokeBench* b = new KeystrokeBench();
  return *b;
}

void BM_SearchKeystroke10k(benchmark::State& state) {
  auto& b = keystrokeBench();
  struct Keystroke {
    const char* before;
    char key;
  };
  const Keystroke keys[] = {{"flaky 1", '2'}, {"number 9", '9'}, {"vm-1", '7'}, {"happene", 'd'}, {"", 'f'}};
  std::size_t k = 0;
  std::vector<double> afterDebounce, afterDebounceCpu, keystroke;
  std::vector<std::vector<double>> cpuByKey(std::size(keys)), mainByKey(std::size(keys)), wallByKey(std::size(keys));
  std::vector<double> afterDebounceMain;
  std::vector<std::size_t> rowsByKey(std::size(keys), 0);
  std::size_t rows = 0;
  for (auto _ : state) {
    const std::size_t keyIndex = k++ % std::size(keys);
    const auto& key = keys[keyIndex];
    state.PauseTiming();
    b.settleOn(QString::fromLatin1(key.before));
    state.ResumeTiming();

    // The key press itself: the field's edit reaches the model, which starts the debounce.
    auto start = Clock::now();
    typeKey(b.field(), key.key);
    b.vs.pump();
    keystroke.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());

    // The debounce fires; the model applies the text, the list takes its new rows and paints them.
    start = Clock::now();
    const double cpuStart = processCpuMs();
    const double mainStart = threadCpuMs();
    b.vs.advance(orvek::HomeFeedSearchDebounce::kDelaySeconds);
    b.vs.pump();
    b.view->list()->viewport()->repaint();
    afterDebounce.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    afterDebounceCpu.push_back(processCpuMs() - cpuStart);
    afterDebounceMain.push_back(threadCpuMs() - mainStart);
    cpuByKey[keyIndex].push_back(afterDebounceCpu.back());
    mainByKey[keyIndex].push_back(afterDebounceMain.back());
    wallByKey[keyIndex].push_back(afterDebounce.back());
    rows = static_cast<std::size_t>(b.view->list()->model()->rowCount());
    rowsByKey[keyIndex] = rows;
    if (b.model->sidebar().debouncedSearchQuery.peek() != b.field()->text().toStdString()) {
      state.SkipWithError("the debounced search text is not the typed text");
      break;
    }
  }
  for (std::size_t i = 0; i < std::size(keys); ++i) {
    std::fprintf(stderr,
                 "key %zu \"%s%c\": %zu rows; after the debounce: wall median %.2f worst %.2f ms; main thread CPU "
                 "median %.2f worst %.2f ms\n",
                 i, keys[i].before, keys[i].key, rowsByKey[i], median(wallByKey[i]), worst(wallByKey[i]),
                 median(mainByKey[i]), worst(mainByKey[i]));
  }
  state.counters["after_debounce_median_ms"] = median(afterDebounce);
  state.counters["after_debounce_worst_ms"] = worst(afterDebounce);
  state.counters["after_debounce_main_cpu_median_ms"] = median(afterDebounceMain);
  state.counters["after_debounce_main_cpu_worst_ms"] = worst(afterDebounceMain);
  state.counters["after_debounce_cpu_median_ms"] = median(afterDebounceCpu);
  state.counters["after_debounce_cpu_worst_ms"] = worst(afterDebounceCpu);
  state.counters["keystroke_median_ms"] = median(keystroke);
  // Per keystroke of the list above: the typed text and how many rows it leaves differ.
  for (std::size_t i = 0; i < cpuByKey.size(); ++i) {
    state.counters["key" + std::to_string(i) + "_cpu_median_ms"] = median(cpuByKey[i]);
    state.counters["key" + std::to_string(i) + "_cpu_worst_ms"] = worst(cpuByKey[i]);
  }
  state.counters["last_rows"] = static_cast<double>(rows);
  state.counters["feed_rows"] = static_cast<double>(b.model->loading().feed.peek().size());
  // The list keeps live cards only on the rows in or near the view, from a small pool.
  state.counters["live_cards"] = b.view->list()->liveCardCount();
  state.counters["card_widgets_made"] = b.view->list()->cardWidgetsMade();
  std::ifstream loadavg("/proc/loadavg");
  double load = 0;
  loadavg >> load;
  state.counters["load_1min"] = load;
}
BENCHMARK(BM_SearchKeystroke10k)->Unit(benchmark::kMillisecond)->Iterations(20);

// The VMs mode over one account's file cache of 20,000 VMs (no conversations) and the sidebar column on it: "bulk-1999"
// typed into the search field one key at a time. Each keystroke is timed from the key press through the debounce
// firing until the list holds its new rows and has painted them (target under 16 ms per keystroke, main thread).
struct ManyVMsKeystrokeBench : SidebarSearchBench {
  static constexpr int kVMs = 20'000;

  ManyVMsKeystrokeBench() {
    std::vector<DrevanKit::TestSeedVM> vms;
    for (int v = 0; v < kVMs; ++v) {
      DrevanWire::VM vm;
      vm.vmName = "fixture-bulk-" + std::to_string(v);
      vm.sshDest = vm.vmName + ".ssh";
      vm.status = "stopped";
      vm.region = "eu";
      vm.tags = std::vector<std::string>{"bulk", "team-" + std::to_string(v % 4)};
      vms.push_back(DrevanKit::TestSeedVM{vm, std::nullopt, true, 0});
    }
    account->client->store()->seed(vms, {}, {});
    open("vms", kVMs * 2);
  }
};

void BM_SearchKeystroke20kVMs(benchmark::State& state) {
  static auto* b = new ManyVMsKeystrokeBench();
  const std::string typed = "bulk-1999";
  // The first key leaves every row (all of them match "b") in another order than the unsearched list: the whole list
  // is searched and rebuilt. The keys after it narrow the last search.
  std::vector<double> wall, cpu, firstKey, laterKeys;
  // Per key of the typed text: wall and CPU time, and the rows the key left.
  std::vector<std::vector<double>> wallByKey(typed.size()), cpuByKey(typed.size()), mainByKey(typed.size());
  std::vector<double> mainCpu;
  std::vector<std::size_t> rowsByKey(typed.size(), 0);
  std::size_t rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    b->field()->setText(QString());
    Q_EMIT b->field()->textEdited(QString());
    b->vs.advance(orvek::HomeFeedSearchDebounce::kDelaySeconds);
    b->settle();
    idleTurns();
    state.ResumeTiming();
    for (const char& key : typed) {
      const auto start = Clock::now();
      const double cpuStart = processCpuMs();
      const double mainStart = threadCpuMs();
      typeKey(b->field(), key);
      b->vs.pump();
      b->vs.advance(orvek::HomeFeedSearchDebounce::kDelaySeconds);
      b->vs.pump();
      b->view->list()->viewport()->repaint();
      wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      cpu.push_back(processCpuMs() - cpuStart);
      mainCpu.push_back(threadCpuMs() - mainStart);
      (&key == &typed.front() ? firstKey : laterKeys).push_back(wall.back());
      const auto at = static_cast<std::size_t>(&key - typed.data());
      wallByKey[at].push_back(wall.back());
      cpuByKey[at].push_back(cpu.back());
      mainByKey[at].push_back(mainCpu.back());
      rowsByKey[at] = static_cast<std::size_t>(b->view->list()->model()->rowCount());
      state.PauseTiming();
      idleTurns();
      state.ResumeTiming();
    }
    rows = static_cast<std::size_t>(b->view->list()->model()->rowCount());
    if (b->model->sidebar().debouncedSearchQuery.peek() != typed) {
      state.SkipWithError("the debounced search text is not the typed text");
      break;
    }
  }
  std::size_t worstKey = 0;
  for (std::size_t i = 0; i < typed.size(); ++i) {
    std::fprintf(stderr,
                 "key %zu \"%s\": %zu rows; wall median %.2f worst %.2f ms; main thread CPU median %.2f worst %.2f ms; "
                 "process CPU median %.2f worst %.2f ms\n",
                 i + 1, typed.substr(0, i + 1).c_str(), rowsByKey[i], median(wallByKey[i]), worst(wallByKey[i]),
                 median(mainByKey[i]), worst(mainByKey[i]), median(cpuByKey[i]), worst(cpuByKey[i]));
    if (median(mainByKey[i]) > median(mainByKey[worstKey])) worstKey = i;
  }
  std::fprintf(stderr,
               "worst key: %zu \"%s\" (main thread CPU median %.2f ms); every key: main thread CPU median %.2f ms, "
               "worst %.2f ms; wall median %.2f ms, worst %.2f ms\n",
               worstKey + 1, typed.substr(0, worstKey + 1).c_str(), median(mainByKey[worstKey]), median(mainCpu),
               worst(mainCpu), median(wall), worst(wall));
  state.counters["worst_key"] = static_cast<double>(worstKey + 1);
  state.counters["worst_key_main_cpu_median_ms"] = median(mainByKey[worstKey]);
  state.counters["keystroke_main_cpu_median_ms"] = median(mainCpu);
  state.counters["keystroke_main_cpu_worst_ms"] = worst(mainCpu);
  state.counters["keystroke_median_ms"] = median(wall);
  state.counters["keystroke_worst_ms"] = worst(wall);
  state.counters["keystroke_cpu_median_ms"] = median(cpu);
  state.counters["keystroke_cpu_worst_ms"] = worst(cpu);
  state.counters["first_key_median_ms"] = median(firstKey);
  state.counters["first_key_worst_ms"] = worst(firstKey);
  state.counters["later_keys_median_ms"] = median(laterKeys);
  state.counters["later_keys_worst_ms"] = worst(laterKeys);
  state.counters["last_rows"] = static_cast<double>(rows);
  state.counters["feed_rows"] = static_cast<double>(b->model->loading().feed.peek().size());
  std::ifstream loadavg("/proc/loadavg");
  double load = 0;
  loadavg >> load;
  state.counters["load_1min"] = load;
}
BENCHMARK(BM_SearchKeystroke20kVMs)->Unit(benchmark::kMillisecond)->Iterations(5);

// The whole sidebar made again over the 20,000 VMs, as an applied feed makes it: the visible rows assembled, the
// list's rows built, handed to the list, laid out and painted (main thread CPU). An activity filter, which leaves the
// VMs mode's rows as they are, is switched to drop every kept list.
void BM_SidebarRebuild20kVMs(benchmark::State& state) {
  static auto* b = new ManyVMsKeystrokeBench();
  std::vector<double> mainCpu;
  bool idle = false;
  for (auto _ : state) {
    const double mainStart = threadCpuMs();
    idle = !idle;
    b->model->sidebar().filterActivity.set(idle ? orvek::ConversationActivityFilter::idle : orvek::ConversationActivityFilter::any);
    b->vs.pump();
    b->view->list()->viewport()->repaint();
    mainCpu.push_back(threadCpuMs() - mainStart);
  }
  state.counters["rebuild_main_cpu_median_ms"] = median(mainCpu);
  state.counters["rebuild_main_cpu_worst_ms"] = worst(mainCpu);
  state.counters["rows"] = static_cast<double>(b->view->list()->model()->rowCount());
}
BENCHMARK(BM_SidebarRebuild20kVMs)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
