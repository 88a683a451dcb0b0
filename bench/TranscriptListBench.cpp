// The virtual transcript list on the offscreen platform, with conversations of 1,000 and 10,000 messages shown in
// the app's rows (message group views over the Markdown caches). The messages are real text: the Markdown documents
// that the set-up's packages ship under /usr/share/doc and the READMEs of the Node.js packages it installs, cut into
// agent replies of 1 to 12 whole blocks each (paragraphs, lists, tables, code, at whatever size the documents have
// them), every fourth message a user's short question made of a reply's first line. Unless a case says otherwise the
// rows' parses are made off the main thread before the list is shown, as the model's background formatting makes
// them:
// - showing a conversation until its first frame is painted (goal: under 100 ms at 10,000);
// - scrolling a conversation opened with cold caches (nothing parsed ahead of the list): the wheel from the top, then
//   150 Page Downs, through the corpus's replies and through uncut ones (whole documents); each page's longest
//   main-thread step, worst and 99th percentile (goal: none over 8 ms); with ORVEK_BENCH_LONG_STEPS=<ms> each frame
//   over that much main-thread time is listed with its span, for a profile's samples of it;
// - one streamed append measured and followed to the end (goal: under 2 ms, at most twice the cost at 1,000), and the
//   same with each paragraph of the replies on one line, as a model writes them, so that paragraphs wrap; between
//   two messages the list's idle rounds run, as they do between the messages of a reply (their main-thread time is
//   reported apart); and the append at the tail
//   of a conversation of 1,000 opened with cold caches, its main-thread time;
// - the streamed append with the message's text laid out ahead of the frame, as the background formatting leaves a
//   message that just arrived, and laid out in the frame, in turn in one list (their ratio);
// - uncut long replies (whole documents, up to near 1 MB) arriving one after another while the view follows the
//   tail, parsed ahead or with their parse landing after their row was made: the main thread's longest step (goal:
//   none over 8 ms);
// - the live row widgets (goal: under twice the rows on screen at any length) and the resident memory;
// - a 1000 x 800 viewport of a rich transcript built, measured and painted from warm Markdown caches (goal: under
//   16 ms), and one streamed message in 10,000 rebuilding exactly one group view (the count is printed; the row work,
//   goal under 2 ms, is the time spent building group views and setting rows).
//
// Deferred work of the list runs on the virtual scheduler, pumped here (in the scrolls a frame does not wait for the
// parses going on off the main thread, as the app's frames do not); the window is exposed and each frame paints
// the viewport once, after the main queue's work (the runs check that text was painted); every figure is real time.
// Each run starts from the list a reader meets once the conversation is open: its width settled (a run fails when it
// does not) and the idle rounds that follow done.

#include <benchmark/benchmark.h>

#include <QtCore/QLoggingCategory>
#include <QtCore/QScopeGuard>
#include <QtGui/QPaintEvent>
#include <QtGui/QWheelEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLayout>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "App/Conversation/ChannelViewModel.h"
#include "App/Markdown/MarkdownCaches.h"
#include "App/Transcript/CommittedRowHeightCache.h"
#include "App/Transcript/MessageGroupView.h"
#include "App/Transcript/SelectableTextView.h"
#include "App/Transcript/TextLayoutsAhead.h"
#include "App/Transcript/VirtualMessageList.h"
#include "App/Transcript/VirtualTranscriptList.h"
#include "ChatModel/MessageContentFingerprint.h"
#include "ChatModel/MessageSnapshot.h"
#include "Platform/SerialExecutor.h"
#include "Platform/VirtualScheduler.h"
#include "Platform/Widgets/AppEventMonitors.h"
#include "Transcript/TranscriptRowChanges.h"
#include "RealCorpus.h"

// Under callgrind (--collect-atstart=no) the timed appends' updates and frames are the only work collected, so the
// instructions of one append are the total over the iterations of the one benchmark run (--benchmark_filter).
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define ORVEK_COLLECT_TOGGLE() CALLGRIND_TOGGLE_COLLECT
#else
#define ORVEK_COLLECT_TOGGLE() ((void)0)
#endif

using namespace orvek;
using Clock = std::chrono::steady_clock;

namespace {

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The median of the figures (0 for none).
double median(std::vector<double> figures) {
  if (figures.empty()) return 0;
  const auto middle = figures.begin() + static_cast<long>(figures.size() / 2);
  std::nth_element(figures.begin(), middle, figures.end());
  return *middle;
}

// Main-thread CPU time in milliseconds: on a loaded machine a frame's real time also counts the time the thread
// waited for a core, which this leaves out.
double threadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Counts the paint events that text pieces receive, to check that the frames drew the rows' text.
struct TextPaints : QObject {
  int count = 0;
  TextPaints() { QCoreApplication::instance()->installEventFilter(this); }
  ~TextPaints() override { QCoreApplication::instance()->removeEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && qobject_cast<SelectableTextView*>(watched)) ++count;
    return false;
  }
};

// The part of the viewport that the frames paint: the bounding box of what the viewport and the rows in it paint,
// in the viewport's coordinates (a frame that moves the rows on screen paints only the strip it brings in).
struct ViewportPaints : QObject {
  QWidget* viewport;
  QRect painted;
  explicit ViewportPaints(QWidget* v) : viewport(v) { QCoreApplication::instance()->installEventFilter(this); }
  ~ViewportPaints() override { QCoreApplication::instance()->removeEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Paint || !watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (widget == viewport || viewport->isAncestorOf(widget)) {
      const QRect rect = static_cast<QPaintEvent*>(event)->rect().translated(widget->mapTo(viewport, QPoint(0, 0)));
      painted |= rect & viewport->rect();
    }
    return false;
  }
  // The share of the viewport painted since the last call.
  double takeShare() {
    const QRect all = viewport->rect();
    const double share = all.isEmpty() ? 0 : double(painted.width()) * painted.height() / (double(all.width()) * all.height());
    painted = QRect();
    return share;
  }
};

double residentMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// Whether a Markdown line starts a block of its own (or belongs to one) rather than continuing a paragraph.
bool startsOwnBlock(const std::string& line) {
  std::size_t at = 0;
  while (at < line.size() && at < 4 && line[at] == ' ') ++at;
  if (at >= 4 || at >= line.size()) return true;
  const char c = line[at];
  if (c == '#' || c == '|' || c == '>' || c == '-' || c == '*' || c == '+' || c == '=' || c == '`' || c == '~' ||
      c == '<') {
    return true;
  }
  std::size_t digits = at;
  while (digits < line.size() && std::isdigit(static_cast<unsigned char>(line[digits]))) ++digits;
  return digits > at && digits < line.size() && (line[digits] == '.' || line[digits] == ')');
}

// The reply as a model writes it: each paragraph on one line, so that it wraps at the bubble's width (the corpus's
// documents break their paragraphs by hand). Fenced code, tables, lists, quotes and headings keep their lines.
std::string oneLineParagraphs(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  bool fenced = false;
  bool inParagraph = false;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto end = text.find('\n', at);
    const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    const bool fence = line.rfind("```", 0) == 0 || line.rfind("~~~", 0) == 0;
    const bool blank = line.find_first_not_of(" \t") == std::string::npos;
    const bool plain = !fenced && !fence && !blank && !startsOwnBlock(line);
    if (inParagraph && plain) {
      out.back() = ' ';  // the line feed that ended the paragraph's previous line
    }
    out += line;
    out += '\n';
    inParagraph = plain;
    if (fence) fenced = !fenced;
  }
  return out;
}

// The corpus's documents whole, each an agent's reply (uncut: up to the largest document, near 1 MB).
const std::vector<std::string>& wholeReplies() {
  static const std::vector<std::string> whole = [] {
    std::vector<std::string> out = bench::markdownDocuments();
    for (const auto& r : bench::packageReadmes(ORVEK_SOURCE_DIR)) out.push_back(r);
    return out;
  }();
  return whole;
}

// What an agent's reply is made of: the corpus's replies (whole blocks of a document), the same with each paragraph
// on one line, or a whole document.
enum class Replies { blocks, oneLine, whole };

// A real message: a reply of the corpus, or (every fourth) a user's question made of a reply's first line.
ChannelMessageRow messageRow(int i, Replies replyKind) {
  const auto& replies = bench::markdownReplies(ORVEK_SOURCE_DIR);
  MessageSnapshot::Fields f;
  f.messageID = "m" + std::to_string(i);
  f.conversationID = "c";
  f.vmName = "vm";
  f.sequenceID = i;
  const bool user = i % 4 == 0;
  f.type = user ? "user" : "agent";
  if (replies.empty()) {
    f.displayText = "Message " + std::to_string(i);
  } else if (user) {
    const std::string& from = replies[static_cast<std::size_t>(i / 4 * 7) % replies.size()];
    std::string first = from.substr(0, std::min<std::size_t>(from.find('\n'), 280));
    while (!first.empty() && (first.front() == '#' || first.front() == ' ')) first.erase(0, 1);
    f.displayText = "Could you explain " + first + "?";
  } else {
    if (replyKind == Replies::whole) {
      // Neighbouring replies from documents far apart in the corpus's order.
      f.displayText = wholeReplies()[static_cast<std::size_t>(i) * 37 % wholeReplies().size()];
    } else {
      f.displayText = replies[static_cast<std::size_t>(i) % replies.size()];
    }
    if (replyKind == Replies::oneLine) f.displayText = oneLineParagraphs(f.displayText);
  }
  ChannelMessageGroup g;
  g.id = "g" + std::to_string(i);
  g.kind = user ? ChannelMessageGroupKind::Case::user : ChannelMessageGroupKind::Case::agentText;
  g.messages.push_back(MessageSnapshot(std::move(f)));
  g.fingerprints.emplace_back(g.messages.back());
  return ChannelMessageRow{g.id, g};
}

ChannelMessageRow realRow(int i) { return messageRow(i, Replies::blocks); }
// The same messages with their paragraphs on one line each.
ChannelMessageRow oneLineRow(int i) { return messageRow(i, Replies::oneLine); }
// A conversation of uncut replies: the agent's replies whole documents.
ChannelMessageRow wholeRow(int i) { return messageRow(i, Replies::whole); }

// Parses the rows' texts on the model's background queue, as its background formatting does before it hands rows
// over; `toShow`: messages that just arrived, whose text the background formatting also lays out ahead of showing.
// The queue's thread lives on from one call to the next, as the app's does (with the fonts it laid out with).
void prewarmRows(MarkdownCaches& caches, const std::vector<ChannelMessageRow>& rows, bool toShow = false) {
  std::promise<void> done;
  ChannelViewModel::backgroundExecutor().dispatch([&] {
    for (const auto& row : rows) {
      for (const auto& m : row.group()->messages) {
        if (m.displayText().empty()) continue;
        if (toShow) {
          caches.prewarmToShow(m.displayText(), MessageGroupRules::countedCacheKey(m));
        } else {
          caches.prewarm(m.displayText(), MessageGroupRules::countedCacheKey(m));
        }
      }
    }
    done.set_value();
  });
  done.get_future().wait();
}

// A rich transcript: user messages, agent Markdown, runs of tool calls, warnings and generation dividers.
ChannelMessageRow richRow(int i) {
  ChannelMessageGroup g;
  g.id = "g" + std::to_string(i);
  auto message = [&](const std::string& suffix) {
    MessageSnapshot::Fields f;
    f.messageID = "m" + std::to_string(i) + suffix;
    f.conversationID = "c";
    f.vmName = "vm";
    f.sequenceID = i;
    return f;
  };
  switch (i % 6) {
    case 0: {
      auto f = message("");
      f.type = "user";
      f.displayText = "Could you look at message " + std::to_string(i) + " and fix the cache?";
      g.kind = ChannelMessageGroupKind::Case::user;
      g.messages.emplace_back(std::move(f));
      break;
    }
    case 1:
    case 3: {
      auto f = message("");
      f.type = "agent";
      f.displayText = "## Step " + std::to_string(i) +
                      "\n\nThe deploy **reads** the cache at `start`, then:\n\n- checks the key\n- writes the "
                      "entry\n\n```go\nfunc main() {\n\tfmt.Println(\"hi\")\n}\n```\n\nSee [the docs](https://example.com).";
      g.kind = ChannelMessageGroupKind::Case::agentText;
      g.messages.emplace_back(std::move(f));
      break;
    }
    case 2:
    case 4: {
      g.kind = ChannelMessageGroupKind::Case::tools;
      for (int k = 0; k < 3; ++k) {
        auto f = message("t" + std::to_string(k));
        f.type = "agent";
        f.isToolUse = true;
        f.toolName = k == 1 ? "patch" : "bash";
        f.toolInputSummary = k == 1 ? std::string("src/cache.go") : "go test ./... -run Cache" + std::to_string(k);
        g.messages.emplace_back(std::move(f));
      }
      break;
    }
    default: {
      if (i % 12 == 5) {
        g.kind = ChannelMessageGroupKind::generationDivider(i / 12);
      } else {
        auto f = message("");
        f.type = "warning";
        f.displayText = "The build cache was cold.";
        g.kind = ChannelMessageGroupKind::Case::warning;
        g.messages.emplace_back(std::move(f));
      }
      break;
    }
  }
  for (const auto& m : g.messages) g.fingerprints.emplace_back(m);
  return ChannelMessageRow{g.id, g};
}

// What the window hands every transcript: the application's event monitors (a bubble's text selection watches the
// pointer through them) and the clock of the cards. One for the process, as the app has.
platform::AppEventMonitors& appMonitors() {
  static auto* monitors = new platform::AppEventMonitors;
  return *monitors;
}
platform::VirtualScheduler& cardsClock() {
  static auto* clock = new platform::VirtualScheduler;
  return *clock;
}

// The rows' context as the transcript screen makes it, for the parts a text group reads.
std::shared_ptr<MessageGroupContext> benchContext(MarkdownCaches& caches, ToolCallCaches& tools) {
  auto context = std::make_shared<MessageGroupContext>();
  context->caches = &caches;
  context->tools.caches = &tools;
  context->monitors = &appMonitors();
  context->lines.caches = &caches;
  context->lines.monitors = &appMonitors();
  context->lines.scheduler = &cardsClock();
  context->cards.scheduler = &cardsClock();
  return context;
}

// What the app's rows share: the Markdown and tool-call caches of one transcript.
struct AppRows {
  platform::VirtualScheduler clock;
  MarkdownCaches caches{clock};
  ToolCallCaches tools;
  TranscriptRowContent content() { return messageGroupRowContent(benchContext(caches, tools)); }
};

// Whether the rows' parses are made before the list is shown (warm) or left to the list and its rows (cold).
enum class Caches { warm, cold };

struct ListBench {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  CommittedRowHeightCache cache;
  // The rows' views when the caller gives none.
  std::unique_ptr<AppRows> appRows;
  // The caches the rows' parses are made in ahead of the list (the app rows' own when the caller gives no views).
  MarkdownCaches* warm = nullptr;
  std::unique_ptr<VirtualTranscriptList> list;
  std::vector<ChannelMessageRow> rows;
  // What the conversation model's derivation keeps with its rows: how many leading rows each change left alone.
  TranscriptRowChanges changes;
  std::int64_t generation = 0;

  explicit ListBench(int count, std::optional<TranscriptRowContent> content = std::nullopt,
                     ChannelMessageRow (*row)(int) = realRow, QSize size = QSize(900, 700),
                     Caches caches = Caches::warm) {
    rows.reserve(static_cast<std::size_t>(count) + 100);
    for (int i = 0; i < count; ++i) rows.push_back(row(i));
    if (!content) {
      appRows = std::make_unique<AppRows>();
      warm = &appRows->caches;
      if (caches == Caches::warm) prewarmRows(*warm, rows);
      content = appRows->content();
    }
    list = std::make_unique<VirtualTranscriptList>(VirtualTranscriptServices{&vs, &cache, nullptr, &appMonitors()},
                                                   TranscriptPlaceStore{}, std::move(*content));
    list->resize(size);
    list->show();
    QCoreApplication::processEvents();  // the expose: frames paint what they show
  }

  void apply() {
    VirtualTranscriptList::Input input;
    input.conversationID = "c";
    input.rows = &rows;
    input.rowsGeneration = ++generation;
    input.source = this;
    input.changes = &changes;
    list->applyRows(std::move(input));
  }

  // A streamed message at the end; every row before it stays as it was. Its parse is ready and its text laid out,
  // as the model's background formatting leaves a message that just arrived.
  void append(ChannelMessageRow row) {
    if (warm) prewarmRows(*warm, {row}, true);
    changes.record(rows.size());
    rows.push_back(std::move(row));
  }

  // Whether the shown rows were laid out: the row widgets in the viewport one under the other without overlap, each
  // as tall as its content asks at its width.
  bool rowsInViewLaidOut() const {
    std::vector<QRect> shown;
    for (QWidget* child : list->viewport()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      // The keyboard mark is drawn over the marked row, not one of the rows.
      if (child == list->keyboardMark()) continue;
      if (!child->isVisible() || !child->geometry().intersects(list->viewport()->rect())) continue;
      QLayout* layout = child->layout();
      // A row shown with pieces of its text still to make stands at its measured height, the rest of it blank.
      const bool partlyMade = list->rowsRevealing().count(child->property("orvek.transcriptRowID").toString().toStdString()) > 0;
      if (layout && layout->hasHeightForWidth() && !partlyMade &&
          std::abs(layout->totalHeightForWidth(child->width()) - child->height()) > 1) {
        return false;
      }
      shown.push_back(child->geometry());
    }
    if (shown.empty()) return false;
    std::sort(shown.begin(), shown.end(), [](const QRect& a, const QRect& b) { return a.y() < b.y(); });
    for (std::size_t i = 1; i < shown.size(); ++i) {
      if (shown[i].y() <= shown[i - 1].bottom()) return false;
    }
    return true;
  }

  // One frame: the main queue's work, timers due by now, and the paint of what changed (the window's paint request
  // comes after the main queue's other work).
  void frame(double seconds) {
    vs.advance(seconds);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
  }

  // The list as a reader who opened the conversation meets it: the width settled (the scroll bar that came with the
  // rows narrowed the viewport, and the list waits for the width to stop changing before it commits heights) and
  // the idle rounds after it run (rows near the viewport built ahead). Whether it settled is returned.
  bool settle() {
    for (int i = 0; i < 6; ++i) frame(0.008);
    for (int i = 0; i < 200 && list->isSettlingWidth(); ++i) frame(0.008);
    for (int i = 0; i < 40; ++i) frame(0.008);
    return !list->isSettlingWidth();
  }

  // The time between two messages of a streamed reply (about 30 a second): two frames in which the list's idle
  // rounds run. Not part of an append's figure.
  void idle() {
    for (int i = 0; i < 2; ++i) frame(0.016);
  }

  // What one followed append cost: the real time of the rows update and of its frame, and the main thread's CPU time.
  struct AppendTimes {
    double applyMs = 0;
    double frameMs = 0;
    double cpuMs = 0;
    double idleCpuMs = 0;  // the idle rounds before it (not part of the append's figure)
    double ms() const { return applyMs + frameMs; }
  };
  // The idle rounds since the last message, then (after `afterIdle`) `row` appended and the update timed.
  AppendTimes timedAppend(ChannelMessageRow row, const std::function<void()>& afterIdle = {}) {
    const double idleCpu = threadCpuMs();
    idle();
    const double idleSpent = threadCpuMs() - idleCpu;
    if (afterIdle) afterIdle();
    append(std::move(row));
    AppendTimes times = timedUpdate();
    times.idleCpuMs = idleSpent;
    return times;
  }
  // The rows update of a message just added and its frame (the height flush and the follow to the end), timed.
  AppendTimes timedUpdate() {
    const auto start = Clock::now();
    const double cpu = threadCpuMs();
    ORVEK_COLLECT_TOGGLE();
    apply();
    const auto applied = Clock::now();
    frame(0);
    ORVEK_COLLECT_TOGGLE();
    AppendTimes times;
    times.cpuMs = threadCpuMs() - cpu;
    times.applyMs = std::chrono::duration<double, std::milli>(applied - start).count();
    times.frameMs = msSince(applied);
    return times;
  }
};

// Settles the list, or fails the benchmark when its width would not settle.
bool settled(ListBench& bench, benchmark::State& state) {
  if (bench.settle()) return true;
  state.SkipWithError("the list's width did not settle");
  return false;
}

void BM_SelectToFirstFrame(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    ListBench bench(count);
    const auto start = Clock::now();
    bench.apply();
    bench.frame(0);
    state.SetIterationTime(msSince(start) / 1000.0);
    if (!bench.rowsInViewLaidOut()) state.SkipWithError("the first frame did not show its rows where they belong");
  }
}
BENCHMARK(BM_SelectToFirstFrame)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// A reader's scroll through a conversation opened with cold caches (no parse made ahead of the list: the rows' own
// requests and the list's preparation ahead are all that parse them), from the top: the wheel, one notch (60 points)
// every other 8 ms frame for 800 frames, then Page Down at 10 a second, each 8 ms step a frame, for 150 pages (or to
// the bottom). The wheel event is dispatched inside the frame it lands in. The replies are the corpus's (whole blocks
// of a document) or uncut (whole documents, up to near 1 MB). Figures, each in real and main-thread CPU time: the
// worst frame and the 99th percentile of the frames, for the wheel and the pages apart; of each Page Down its longest
// frame, the worst and the 99th percentile of those; the frames over 8 ms and over 16 ms. Each notch and page checks
// that the list moved; the pages whose last frame showed a row off its measured height or overlapping another are
// counted, and those whose last frame still showed a long row's text partly made (the rest of it blank at its
// measured height) apart.
struct FrameFigures {
  std::vector<double> ms;
  std::vector<double> cpuMs;
  void add(double real, double cpu) {
    ms.push_back(real);
    cpuMs.push_back(cpu);
  }
  static double worst(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }
  static double p99(std::vector<double> v) {
    if (v.empty()) return 0;
    const auto at = v.begin() + static_cast<long>(std::min(v.size() - 1, v.size() * 99 / 100));
    std::nth_element(v.begin(), at, v.end());
    return *at;
  }
  static int over(const std::vector<double>& v, double limit) {
    return static_cast<int>(std::count_if(v.begin(), v.end(), [limit](double x) { return x > limit; }));
  }
  std::size_t frames() const { return ms.size(); }
  // The longest frame since frame `from` (real, CPU).
  std::pair<double, double> worstSince(std::size_t from) const {
    return {*std::max_element(ms.begin() + static_cast<long>(from), ms.end()),
            *std::max_element(cpuMs.begin() + static_cast<long>(from), cpuMs.end())};
  }
};

void wheelNotch(VirtualTranscriptList& list) {
  QWidget* viewport = list.viewport();
  const QPointF at = viewport->rect().center();
  QWheelEvent event(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(viewport, &event);
}

constexpr int kPagesDown = 150;

// With ORVEK_BENCH_LONG_STEPS=<ms>, each frame of the scroll whose main-thread time passes that many milliseconds is
// listed on the standard error with its steady-clock span (CLOCK_MONOTONIC, as `perf record -k mono` stamps samples).
const double longStepMs = [] {
  const char* at = std::getenv("ORVEK_BENCH_LONG_STEPS");
  return at ? std::atof(at) : 0.0;
}();

void BM_ScrollingColdWorstFrame(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const bool uncut = state.range(1) != 0;
  FrameFigures wheel;
  FrameFigures paging;
  FrameFigures pageWorst;  // each Page Down's longest frame
  int pages = 0;
  int unplaced = 0;   // pages whose last frame showed a row off its measured height or overlapping another
  int revealing = 0;  // pages whose last frame showed a row with pieces of its text still to make
  int painted = 0;
  for (auto _ : state) {
    ListBench bench(count, std::nullopt, uncut ? wholeRow : realRow, QSize(900, 700), Caches::cold);
    bench.apply();
    if (!settled(bench, state)) return;
    bench.list->scrollToRow(bench.rows.front().id);
    if (!settled(bench, state)) return;
    TextPaints paints;
    // The frames run as the app's do: the parses asked for go on off the main thread beside them, and a frame does
    // not wait for one (what lands is taken in the frame after); the work still running is waited for once the
    // scroll is over.
    bench.vs.setWaitsForExecutors(false);
    const auto waitAfter = qScopeGuard([&bench] {
      bench.vs.setWaitsForExecutors(true);
      bench.vs.runUntilIdle();
    });
    const auto pass = Clock::now();
    const auto timedFrame = [&bench, &paging](FrameFigures& into, const std::function<void()>& input) {
      const auto start = Clock::now();
      const double cpu = threadCpuMs();
      if (input) input();
      bench.frame(0.008);
      into.add(msSince(start), threadCpuMs() - cpu);
      if (longStepMs > 0 && into.cpuMs.back() > longStepMs) {
        const auto ns = [](Clock::time_point t) {
          return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
        };
        std::fprintf(stderr, "long step %s #%zu: %.2f ms CPU, %.2f ms; from %.6f to %.6f\n",
                     &into == &paging ? "paging" : "wheel", into.frames(), into.cpuMs.back(), into.ms.back(),
                     static_cast<double>(ns(start)) / 1e9, static_cast<double>(ns(Clock::now())) / 1e9);
      }
    };
    for (int f = 0; f < 800 && bench.list->scrollY() < bench.list->bottomOffset() - 0.5; ++f) {
      const double before = bench.list->scrollY();
      const bool notch = f % 2 == 0;
      timedFrame(wheel, notch ? std::function<void()>([&bench] { wheelNotch(*bench.list); }) : nullptr);
      if (notch && bench.list->scrollY() <= before) {
        state.SkipWithError("a wheel notch did not move the list");
        return;
      }
    }
    for (int page = 0; page < kPagesDown && bench.list->scrollY() < bench.list->bottomOffset() - 0.5; ++page) {
      const double before = bench.list->scrollY();
      const std::size_t from = paging.frames();
      const auto start = Clock::now();
      const double cpu = threadCpuMs();
      bench.list->perform(TranscriptScrollCommand::pageDown);
      const double pressMs = msSince(start);
      const double pressCpu = threadCpuMs() - cpu;
      for (int step = 0; step < 12; ++step) timedFrame(paging, nullptr);
      // The key's own handling lands in the frame that runs it.
      paging.ms[from] += pressMs;
      paging.cpuMs[from] += pressCpu;
      const auto [worst, worstCpu] = paging.worstSince(from);
      pageWorst.add(worst, worstCpu);
      ++pages;
      unplaced += bench.rowsInViewLaidOut() ? 0 : 1;
      revealing += bench.list->rowsRevealing().empty() ? 0 : 1;
      if (bench.list->scrollY() <= before) {
        state.SkipWithError("a page did not move the list");
        return;
      }
    }
    state.SetIterationTime(msSince(pass) / 1000.0);
    painted += paints.count;
  }
  if (painted == 0) state.SkipWithError("no frame painted the rows' text");
  if (pages < 100 && count >= 1000) state.SkipWithError("fewer than 100 pages paged through");
  state.counters["pages"] = pages;
  state.counters["page_worst_frame_ms"] = FrameFigures::worst(pageWorst.ms);
  state.counters["page_worst_frame_p99_ms"] = FrameFigures::p99(pageWorst.ms);
  state.counters["page_worst_frame_cpu_ms"] = FrameFigures::worst(pageWorst.cpuMs);
  state.counters["page_worst_frame_cpu_p99_ms"] = FrameFigures::p99(pageWorst.cpuMs);
  state.counters["paging_frame_p99_ms"] = FrameFigures::p99(paging.ms);
  state.counters["paging_frame_cpu_p99_ms"] = FrameFigures::p99(paging.cpuMs);
  state.counters["paging_frames_over_8ms"] = FrameFigures::over(paging.ms, 8);
  state.counters["paging_frames_over_8ms_cpu"] = FrameFigures::over(paging.cpuMs, 8);
  state.counters["paging_frames_over_16ms"] = FrameFigures::over(paging.ms, 16);
  state.counters["wheel_worst_frame_ms"] = FrameFigures::worst(wheel.ms);
  state.counters["wheel_worst_frame_cpu_ms"] = FrameFigures::worst(wheel.cpuMs);
  state.counters["wheel_frame_p99_ms"] = FrameFigures::p99(wheel.ms);
  state.counters["wheel_frames_over_8ms_cpu"] = FrameFigures::over(wheel.cpuMs, 8);
  state.counters["pages_with_rows_unplaced"] = unplaced;
  state.counters["pages_ending_with_text_partly_made"] = revealing;
}
// Conversations of 1,000 to 100,000 messages of the corpus's replies, and of 1,000 uncut replies.
BENCHMARK(BM_ScrollingColdWorstFrame)->Args({1000, 0})->Args({10000, 0})->Args({100000, 0})->Args({1000, 1})
    ->ArgNames({"messages", "uncut"})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// The text pieces in the viewport whose paragraphs wrap: more lines drawn than the text has paragraphs.
int wrappedPiecesShown(const VirtualTranscriptList& list) {
  int wrapped = 0;
  for (SelectableTextView* piece : list.viewport()->findChildren<SelectableTextView*>()) {
    if (!piece->isVisible() || piece->visibleRegion().isEmpty()) continue;
    const int paragraphs = static_cast<int>(piece->text().count(QLatin1Char('\n'))) + 1;
    wrapped += piece->textLayout().lineCount() > paragraphs ? 1 : 0;
  }
  return wrapped;
}

void streamedAppendFollowed(benchmark::State& state, ChannelMessageRow (*row)(int), bool paragraphsWrap) {
  const int count = static_cast<int>(state.range(0));
  ListBench bench(count, std::nullopt, row);
  bench.apply();
  if (!settled(bench, state)) return;
  int next = count;
  double applyMs = 0;
  double frameMs = 0;
  double cpuMs = 0;
  int appends = 0;
  double paintedShare = 0;
  std::vector<double> each;
  std::vector<double> eachCpu;
  double idleCpuMs = 0;
  TextPaints paints;
  ViewportPaints painted(bench.list->viewport());
  for (auto _ : state) {
    const auto times = bench.timedAppend(row(next++), [&] { painted.takeShare(); });
    idleCpuMs += times.idleCpuMs;
    each.push_back(times.ms());
    eachCpu.push_back(times.cpuMs);
    cpuMs += times.cpuMs;
    state.SetIterationTime(times.ms() / 1000.0);
    applyMs += times.applyMs;
    frameMs += times.frameMs;
    paintedShare += painted.takeShare();
    ++appends;
    QWidget* shown = bench.list->rowWidget(bench.rows.back().id);
    if (bench.list->scrollY() < bench.list->bottomOffset() - 0.5 || !shown || !shown->isVisible() ||
        !bench.rowsInViewLaidOut()) {
      state.SkipWithError("the streamed message was not shown at the followed tail");
    }
  }
  if (paints.count == 0) state.SkipWithError("no frame painted the rows' text");
  const int wrapped = wrappedPiecesShown(*bench.list);
  if (paragraphsWrap && wrapped == 0) state.SkipWithError("no shown paragraph wrapped");
  state.counters["wrapped_pieces_shown"] = wrapped;
  // The text pieces of each appended message that took the layouts made ahead of them.
  state.counters["pieces_laid_out_ahead"] =
      appends ? static_cast<double>(TextLayoutsAhead::of(*bench.warm)->taken()) / appends : 0;
  state.counters["append_cpu_ms"] = appends ? cpuMs / appends : 0;
  // The median append (the time above is the mean), real and main-thread CPU time.
  state.counters["append_p50_ms"] = median(each);
  state.counters["append_worst_ms"] = each.empty() ? 0 : *std::max_element(each.begin(), each.end());
  state.counters["append_cpu_p50_ms"] = median(eachCpu);
  // The main-thread time of the list's idle rounds between two messages (rows measured and built ahead).
  state.counters["idle_rounds_cpu_ms"] = appends ? idleCpuMs / appends : 0;
  // The rows update alone, and the frame after it (height flush, follow, row widgets and paint).
  state.counters["apply_ms"] = appends ? applyMs / appends : 0;
  state.counters["frame_ms"] = appends ? frameMs / appends : 0;
  // The mean share of the viewport an append's frame painted (the rest it moved with what was painted before).
  state.counters["viewport_painted_share"] = appends ? paintedShare / appends : 0;
  state.counters["live_row_widgets"] = bench.list->liveRowWidgets();
  state.counters["rows_on_screen"] = bench.list->visibleRowWidgets();
  state.counters["resident_MiB"] = residentMiB();
}
void BM_StreamedAppendFollowed(benchmark::State& state) { streamedAppendFollowed(state, realRow, false); }
BENCHMARK(BM_StreamedAppendFollowed)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)
    ->Iterations(50);

// The same with each paragraph of the replies on one line, as a model writes them: paragraphs wrap in their bubble.
void BM_StreamedAppendWrappedFollowed(benchmark::State& state) { streamedAppendFollowed(state, oneLineRow, true); }
BENCHMARK(BM_StreamedAppendWrappedFollowed)->Arg(1000)->Arg(10000)->UseManualTime()
    ->Unit(benchmark::kMillisecond)->Iterations(50);

// An append at the tail of a conversation of 1,000 messages opened with cold caches (the appended message parsed
// ahead, as the model's background formatting leaves a message that just arrived; the rows before it parsed only by
// the list's own requests): the main-thread CPU time of the update and its frame, mean, median and worst, and the
// real time.
void BM_TailAppendColdAt1k(benchmark::State& state) {
  ListBench bench(1000, std::nullopt, realRow, QSize(900, 700), Caches::cold);
  bench.apply();
  if (!settled(bench, state)) return;
  int next = 1000;
  double cpuMs = 0;
  double worstCpu = 0;
  double ms = 0;
  int appends = 0;
  std::vector<double> eachCpu;
  for (auto _ : state) {
    const auto times = bench.timedAppend(realRow(next++));
    const double spent = times.cpuMs;
    const double real = times.ms();
    eachCpu.push_back(spent);
    state.SetIterationTime(real / 1000.0);
    cpuMs += spent;
    worstCpu = std::max(worstCpu, spent);
    ms += real;
    ++appends;
    QWidget* shown = bench.list->rowWidget(bench.rows.back().id);
    if (bench.list->scrollY() < bench.list->bottomOffset() - 0.5 || !shown || !shown->isVisible()) {
      state.SkipWithError("the appended message was not shown at the followed tail");
      break;
    }
  }
  state.counters["append_main_thread_ms"] = appends ? cpuMs / appends : 0;
  state.counters["append_main_thread_worst_ms"] = worstCpu;
  state.counters["append_main_thread_p50_ms"] = median(eachCpu);
  state.counters["append_ms"] = appends ? ms / appends : 0;
}
BENCHMARK(BM_TailAppendColdAt1k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

// The streamed append at both lengths side by side: the mean whole update (rows applied, measured, followed) at
// 1,000 and at 10,000 messages and their ratio (goal: under 2 ms at 10,000 and at most twice the 1,000 figure).
struct AppendCost {
  double ms = 0;     // real time
  double cpuMs = 0;  // main-thread CPU time
  bool settled = true;
};

AppendCost meanAppend(int count, int appends) {
  ListBench bench(count);
  bench.apply();
  if (!bench.settle()) return {0, 0, false};
  int next = count;
  AppendCost total;
  for (int i = 0; i < appends; ++i) {
    const auto times = bench.timedAppend(realRow(next++));
    total.cpuMs += times.cpuMs;
    total.ms += times.ms();
  }
  return {total.ms / appends, total.cpuMs / appends};
}

void BM_StreamedAppendAtBothLengths(benchmark::State& state) {
  AppendCost small;
  AppendCost large;
  for (auto _ : state) {
    small = meanAppend(1000, 200);
    large = meanAppend(10000, 200);
    state.SetIterationTime((small.ms + large.ms) / 1000.0);
    if (!small.settled || !large.settled) {
      state.SkipWithError("the list's width did not settle");
      break;
    }
  }
  state.counters["append_1k_ms"] = small.ms;
  state.counters["append_10k_ms"] = large.ms;
  state.counters["ratio_10k_to_1k"] = small.ms > 0 ? large.ms / small.ms : 0;
  state.counters["append_1k_cpu_ms"] = small.cpuMs;
  state.counters["append_10k_cpu_ms"] = large.cpuMs;
}
BENCHMARK(BM_StreamedAppendAtBothLengths)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The streamed append at 1,000 messages with the text laid out ahead of the frame, and laid out in it, in turn in
// one list (so that both meet the same machine): of each eight messages (two of them a user's), the first four are
// laid out ahead and the last four only parsed ahead, as an older message met again is. The mean whole update of
// each and their ratio.
void BM_StreamedAppendLaidOutAheadOrInTheFrame(benchmark::State& state) {
  ListBench bench(1000);
  bench.apply();
  if (!settled(bench, state)) return;
  int next = 1000;
  AppendCost ahead;
  AppendCost inFrame;
  int each = 0;
  for (auto _ : state) {
    double iteration = 0;
    for (int turn = 0; turn < 8; ++turn) {
      const bool laidOutAhead = turn < 4;
      bench.idle();
      ChannelMessageRow row = realRow(next++);
      prewarmRows(*bench.warm, {row}, laidOutAhead);
      bench.changes.record(bench.rows.size());
      bench.rows.push_back(std::move(row));
      const auto times = bench.timedUpdate();
      AppendCost& into = laidOutAhead ? ahead : inFrame;
      into.cpuMs += times.cpuMs;
      into.ms += times.ms();
      iteration += times.ms();
    }
    ++each;
    state.SetIterationTime(iteration / 1000.0);
  }
  if (bench.list->scrollY() < bench.list->bottomOffset() - 0.5) state.SkipWithError("the tail was not followed");
  const double taken = static_cast<double>(TextLayoutsAhead::of(*bench.warm)->taken());
  if (taken == 0) state.SkipWithError("no piece took a layout made ahead");
  const int appends = each * 4;  // of each kind
  state.counters["pieces_laid_out_ahead"] = appends ? taken / appends : 0;
  state.counters["append_ahead_ms"] = appends ? ahead.ms / appends : 0;
  state.counters["append_in_frame_ms"] = appends ? inFrame.ms / appends : 0;
  state.counters["append_ahead_cpu_ms"] = appends ? ahead.cpuMs / appends : 0;
  state.counters["append_in_frame_cpu_ms"] = appends ? inFrame.cpuMs / appends : 0;
  state.counters["ratio_ahead_to_in_frame"] = inFrame.ms > 0 ? ahead.ms / inFrame.ms : 0;
}
BENCHMARK(BM_StreamedAppendLaidOutAheadOrInTheFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

// Uncut long replies (whole documents, the largest near 1 MB) arriving one after another at the tail of a
// conversation of 200 messages while the view follows it. Each reply is appended, and frames of 8 ms run (the parses
// going on off the main thread beside them, a frame never waiting for one) until the reply is complete in view and
// the list's rounds are done. `late`: the reply's parse was not made ahead, so its rendering finishes after its row
// is made (the row shows its plain text first, then its formatted text lands); otherwise the model's background
// formatting parsed it and laid its text out ahead. Figures, in main-thread CPU time and real time: the longest step
// (the update and each frame after it), its 99th percentile, and the steps over 8 and 16 ms; each reply must end
// shown whole at the followed tail with its rows laid out.
void BM_UncutRepliesArrivingFollowed(benchmark::State& state) {
  const bool late = state.range(0) != 0;
  // The largest documents first, the near-1 MB one among them, then a spread of smaller ones.
  std::vector<const std::string*> replies;
  for (const auto& r : wholeReplies()) replies.push_back(&r);
  std::sort(replies.begin(), replies.end(), [](const auto* a, const auto* b) { return a->size() > b->size(); });
  if (replies.size() > 12) replies.resize(12);
  FrameFigures steps;
  int arrived = 0;
  // Each reply is its own agent row (its sequence id and key its own).
  const auto replyRow = [](int i, const std::string& text) {
    MessageSnapshot::Fields f;
    f.messageID = "m" + std::to_string(i);
    f.conversationID = "c";
    f.vmName = "vm";
    f.sequenceID = i;
    f.type = "agent";
    f.displayText = text;
    ChannelMessageGroup g;
    g.id = "g" + std::to_string(i);
    g.kind = ChannelMessageGroupKind::Case::agentText;
    g.messages.emplace_back(std::move(f));
    g.fingerprints.emplace_back(g.messages.back());
    return ChannelMessageRow{g.id, g};
  };
  const std::size_t biggest = replies.empty() ? 0 : replies.front()->size();
  for (auto _ : state) {
    ListBench bench(200);
    bench.apply();
    if (!settled(bench, state)) return;
    bench.vs.setWaitsForExecutors(false);
    const auto waitAfter = qScopeGuard([&bench] {
      bench.vs.setWaitsForExecutors(true);
      bench.vs.runUntilIdle();
    });
    const auto pass = Clock::now();
    int next = 200;
    for (const std::string* text : replies) {
      ChannelMessageRow reply = replyRow(next++, *text);
      bench.idle();
      if (late) {
        bench.changes.record(bench.rows.size());
        bench.rows.push_back(std::move(reply));
      } else {
        bench.append(std::move(reply));
      }
      {
        const auto start = Clock::now();
        const double cpu = threadCpuMs();
        bench.apply();
        bench.frame(0);
        steps.add(msSince(start), threadCpuMs() - cpu);
      }
      // Frames until the reply is whole in view and the rounds are done (a late parse lands when its thread is done:
      // its repair completed, or 400 frames passed).
      const std::string id = bench.rows.back().id;
      const std::int64_t repairs = bench.warm->repair.completed();
      bool done = false;
      int doneFrames = 0;
      for (int f = 0; f < 3000 && doneFrames < 20; ++f) {
        const auto start = Clock::now();
        const double cpu = threadCpuMs();
        bench.frame(0.008);
        steps.add(msSince(start), threadCpuMs() - cpu);
        QWidget* shown = bench.list->rowWidget(id);
        done = shown && shown->isVisible() && bench.list->rowsRevealing().empty() &&
               (!late || bench.warm->repair.completed() > repairs || f >= 400) &&
               bench.list->scrollY() >= bench.list->bottomOffset() - 0.5 && bench.rowsInViewLaidOut();
        doneFrames = done ? doneFrames + 1 : 0;
        if (!done) std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
      if (!done) {
        state.SkipWithError("an uncut reply was not shown whole at the followed tail");
        return;
      }
      ++arrived;
    }
    state.SetIterationTime(msSince(pass) / 1000.0);
  }
  state.counters["replies"] = arrived;
  state.counters["largest_reply_KiB"] = static_cast<double>(biggest) / 1024.0;
  state.counters["longest_step_cpu_ms"] = FrameFigures::worst(steps.cpuMs);
  state.counters["longest_step_ms"] = FrameFigures::worst(steps.ms);
  state.counters["step_cpu_p99_ms"] = FrameFigures::p99(steps.cpuMs);
  state.counters["steps_over_8ms_cpu"] = FrameFigures::over(steps.cpuMs, 8);
  state.counters["steps_over_16ms_cpu"] = FrameFigures::over(steps.cpuMs, 16);
  state.counters["steps_over_8ms"] = FrameFigures::over(steps.ms, 8);
}
BENCHMARK(BM_UncutRepliesArrivingFollowed)->Arg(0)->Arg(1)->ArgName("parse_lands_late")->UseManualTime()
    ->Unit(benchmark::kMillisecond)->Iterations(1);

// Group views that count their builds and the time spent building them and setting rows.
struct CountedGroups {
  int builds = 0;
  double buildMs = 0;
  std::vector<std::string> ids;
  TranscriptRowContent content(std::shared_ptr<const MessageGroupContext> context) {
    TranscriptRowContent c = messageGroupRowContent(std::move(context));
    auto make = c.group;
    c.group = [this, make](const auto& g, const auto& r, const auto& f, const auto& facts) {
      const auto start = Clock::now();
      QWidget* view = make(g, r, f, facts);
      buildMs += msSince(start);
      ++builds;
      ids.push_back(g.id);
      return view;
    };
    return c;
  }
};

void BM_RichViewportFromWarmCaches(benchmark::State& state) {
  platform::VirtualScheduler vs;
  MarkdownCaches caches{vs};
  ToolCallCaches tools;
  // Warm: every message's parse is in the caches under the key its view reads (parsed off the main thread, as the
  // app's repair does).
  std::thread warm([&caches] {
    for (int i = 0; i < 400; ++i) {
      const auto row = richRow(i);
      for (const auto& m : row.group()->messages) {
        if (!m.displayText().empty()) caches.prewarm(m.displayText(), MessageGroupRules::countedCacheKey(m));
      }
    }
  });
  warm.join();
  const auto context = benchContext(caches, tools);
  int built = 0;
  double applyMs = 0;
  double buildMs = 0;
  double frameMs = 0;
  int runs = 0;
  for (auto _ : state) {
    CountedGroups counted;
    ListBench bench(400, counted.content(context), richRow, QSize(1000, 800));
    const auto start = Clock::now();
    bench.apply();
    const double applied = msSince(start);
    bench.frame(0);
    const double total = msSince(start);
    state.SetIterationTime(total / 1000.0);
    built = counted.builds;
    applyMs += applied;
    buildMs += counted.buildMs;
    frameMs += total - applied;
    ++runs;
  }
  state.counters["group_views_built"] = built;
  // Where the time goes: applying the rows (building the shown group views among it) and the frame after.
  state.counters["apply_ms"] = runs ? applyMs / runs : 0;
  state.counters["group_build_ms"] = runs ? buildMs / runs : 0;
  state.counters["frame_ms"] = runs ? frameMs / runs : 0;
}
BENCHMARK(BM_RichViewportFromWarmCaches)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// A streamed append at the tail of 10,000 messages: the streamed message's group view is built once and no other
// shown view is rebuilt; rows that the follow scrolls into view are built too and counted apart.
void BM_StreamedMessageRebuildsOneGroupView(benchmark::State& state) {
  platform::VirtualScheduler clock;
  MarkdownCaches caches{clock};
  ToolCallCaches tools;
  CountedGroups counted;
  ListBench bench(10000, counted.content(benchContext(caches, tools)));
  bench.warm = &caches;
  prewarmRows(caches, bench.rows);
  bench.apply();
  if (!settled(bench, state)) return;
  int next = 10000;
  double rowWork = 0;
  int streamedBuilds = 0;
  int scrolledIn = 0;
  int appends = 0;
  for (auto _ : state) {
    bench.idle();
    bench.append(realRow(next++));
    const std::string streamed = bench.rows.back().id;
    counted.builds = 0;
    counted.buildMs = 0;
    counted.ids.clear();
    state.SetIterationTime(bench.timedUpdate().ms() / 1000.0);
    const auto own = static_cast<int>(std::count(counted.ids.begin(), counted.ids.end(), streamed));
    streamedBuilds = std::max(streamedBuilds, own);
    scrolledIn = std::max(scrolledIn, counted.builds - own);
    std::vector<std::string> ids = counted.ids;
    std::sort(ids.begin(), ids.end());
    if (own != 1 || std::adjacent_find(ids.begin(), ids.end()) != ids.end()) {
      state.SkipWithError("a group view was rebuilt");
    }
    rowWork += counted.buildMs;
    ++appends;
  }
  state.counters["streamed_group_views_built"] = streamedBuilds;
  state.counters["rows_scrolled_into_view_max"] = scrolledIn;
  state.counters["row_work_ms_mean"] = appends ? rowWork / appends : 0;
}
BENCHMARK(BM_StreamedMessageRebuildsOneGroupView)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // The scroll commands' log lines are not part of what is measured.
  QLoggingCategory::setFilterRules(QStringLiteral("dev.orvek.app.transcript-keys=false"));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
