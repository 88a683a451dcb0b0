// A reply streamed into the open conversation's screen as the app gets it, timed on the wall clock: the agent's
// "/api/stream2" on a loopback socket (DirectStreamAgent) carries each 40-byte piece of real Markdown as a stream
// delta; the account's client reads and decodes it, its coordinator hands it to the cache's change feed, the
// notification bridge to the main thread, the conversation model formats the grown reply on its background worker,
// and the screen's streamed-reply row (the transcript list's footer) shows it. Each update is timed from the moment
// its bytes enter the socket to the end of the window's paint that draws the row with the grown text, at 1,000,
// 10,000 and 100,000 characters; beside it the main thread's CPU time over the same span, and where the wall time went:
// until the cache's change feed published the piece ("published"), from there until the model held it ("arrive"),
// until the formatted text was handed to the row ("format"), until the picture was painted ("show"), and of that the
// window's paint itself ("paint", wall and main-thread CPU). The event loop runs for real (the app's scheduler, no virtual clock), so every queue
// hop, wake-up and timer on the way is in the figure. Goal: under 2 ms at every length.
//
// Each run checks that the painted row holds exactly what a fresh row draws of the same text (its pieces' texts).
// An update that changes nothing the row draws paints nothing: it is checked to leave the row's texts as they were,
// counted ("unpainted") and left out of the figures.

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtWidgets/QLabel>

#include <QCoroTask>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "App/Conversation/ChannelViewModel.h"
#include "App/Conversation/Views/Screen/ChannelTranscriptList.h"
#include "App/Conversation/Views/Screen/ChannelView.h"
#include "App/Look/AppFont.h"
#include "App/Markdown/MarkdownCaches.h"
#include "App/Markdown/MarkdownStreaming.h"
#include "App/Networking/API/APIClient.h"
#include "App/Services/AppServices.h"
#include "App/SignIn/DrevanKitEngine.h"
#include "App/SignIn/DrevanKitNotificationBridge.h"
#include "App/Transcript/FormattedTextView.h"
#include "App/Transcript/MarkdownTableView.h"
#include "App/Transcript/QueuedMessageRows.h"
#include "App/Transcript/SelectableTextView.h"
#include "ConversationBenchFixture.h"
#include "DirectStreamAgent.h"
#include "DrevanKit/DrevanClient.h"
#include "DrevanKit/Store.h"
#include "Platform/Json.h"
#include "Platform/Paths.h"
#include "Platform/Widgets/AppEventMonitors.h"
#include "StreamingReplyText.h"
#include "WidgetBenchMain.h"

using namespace orvek;
using Clock = std::chrono::steady_clock;

namespace {

using bench::streamingreply::kStep;
using bench::streamingreply::reply;
using bench::streamingreply::replyPiece;
using bench::streamingreply::threadCpuMs;
constexpr int kUpdates = static_cast<int>(bench::streamingreply::kMostUpdates);

double msSince(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

std::string deltaFrame(std::string_view text) {
  std::string frame = R"({"conversation_id":"c1","stream_delta":{"type":"text","text":)";
  platform::appendJsonStringLiteral(frame, text);
  frame += "}}";
  return frame;
}

// What a formatted text view draws: its pieces' texts and labels in the order of their place.
std::vector<std::string> drawnTexts(QWidget* view) {
  std::vector<std::pair<QPoint, std::string>> placed;
  for (auto* piece : view->findChildren<SelectableTextView*>()) {
    if (piece->isVisibleTo(view)) placed.emplace_back(piece->mapTo(view, QPoint(0, 0)), piece->text().toStdString());
  }
  for (auto* label : view->findChildren<QLabel*>()) {
    if (label->isVisibleTo(view) && !label->text().isEmpty()) {
      placed.emplace_back(label->mapTo(view, QPoint(0, 0)), label->text().toStdString());
    }
  }
  std::stable_sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) {
    return a.first.y() != b.first.y() ? a.first.y() < b.first.y() : a.first.x() < b.first.x();
  });
  std::vector<std::string> texts;
  for (auto& [at, text] : placed) texts.push_back(std::move(text));
  return texts;
}

// The end of each paint of the window, and whether it drew a text piece (the row's text, when the row changed).
struct WindowPaints : QObject {
  QWidget* window;
  bool inside = false;
  bool drewText = false;
  Clock::time_point endedAt;
  double paintWallMs = 0, paintCpuMs = 0;  // of the last paint
  std::function<void()> afterPaint;
  explicit WindowPaints(QWidget* w) : window(w) {
    window->installEventFilter(this);
    QCoreApplication::instance()->installEventFilter(this);
  }
  ~WindowPaints() override {
    QCoreApplication::instance()->removeEventFilter(this);
    window->removeEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && qobject_cast<SelectableTextView*>(watched)) drewText = true;
    if (watched != window || event->type() != QEvent::UpdateRequest || inside) return false;
    // The window's own handling of the request paints it; the time is taken once it has.
    inside = true;
    drewText = false;
    const auto begin = Clock::now();
    const double cpu = threadCpuMs();
    static_cast<QObject*>(window)->event(event);
    inside = false;
    endedAt = Clock::now();
    paintWallMs = msSince(begin, endedAt);
    paintCpuMs = threadCpuMs() - cpu;
    if (afterPaint) afterPaint();
    return true;
  }
};

struct Update {
  double wallMs = 0, cpuMs = 0, publishMs = 0, arriveMs = 0, formatMs = 0, showMs = 0, paintMs = 0, paintCpuMs = 0;
};

void BM_StreamedReplyWallClock(benchmark::State& state) {
  const auto length = static_cast<std::size_t>(state.range(0));
  if (!bench::streamingreply::hasReply()) {
    state.SkipWithError(bench::streamingreply::kReplyMissing);
    return;
  }
  std::vector<Update> updates;
  int unpaintedUpdates = 0;  // updates that changed nothing the row draws (left out of the figures)
  bool faithful = true;
  for (auto _ : state) {
    QTemporaryDir dir;
    platform::ScopedPathsRoot paths(dir.path().toStdString());
    bench::DirectStreamAgent agent;
    auto client = std::make_shared<DrevanKit::DrevanClient>(dir.filePath("cache.sqlite").toStdString(), 2,
                                                            agent.baseURL(), DrevanKit::DrevanAuth::fixed("t"));
    bench::seedStreamedConversation(*client->store(), "vm", agent.baseURL(), "c1", true);
    // The conversation as the cache holds it once opened: the user's question and an earlier answer.
    {
      std::vector<DrevanWire::DrevanMessage> messages;
      for (std::int64_t seq = 1; seq <= 2; ++seq) {
        messages.push_back(DrevanWire::APIWireDecoding::decode<DrevanWire::DrevanMessage>(
            benchfixture::messageJSON("c1", seq, "how does the deploy cache its builds")));
      }
      client->store()->applyStreamFrame(std::nullopt, messages, true, "c1", "vm");
    }
    auto engine = std::make_shared<DrevanKitEngine>(client);
    DrevanKitNotificationBridge bridge(client, {}, platform::AppContext{});
    auto api = std::make_shared<APIClient>("http://127.0.0.1:9", std::make_shared<benchfixture::NoAuth>());
    MarkdownCaches caches{platform::Scheduler::shared(), measureMarkdownTableCell};
    SyncTiming timing;
    RefreshTimer refreshTimer{timing};
    ChatOpenTimer chatOpenTimer{timing};
    McpAppContextCenter appContextNotes;
    ActiveConversationTracker activeConversation;
    ReevalCounters counters;
    AppServices services{.diagnostics = {.syncTiming = &timing, .refreshTimer = &refreshTimer,
                                         .chatOpenTimer = &chatOpenTimer, .reevalCounters = &counters},
                         .web = {.appContextNotes = &appContextNotes},
                         .conversations = {.markdownCaches = &caches, .activeConversation = &activeConversation}};
    // The screen's transcript as the app makes it, with the app's transcript keys.
    platform::AppEventMonitors monitors;
    services.shell.eventMonitors = &monitors;
    installTranscriptList(services);
    auto model = ChannelViewModel::make("vm", agent.baseURL(), api, engine, std::string("c1"), false, services);
    QCoro::waitFor(model->fetchMessages(ChannelViewModel::FetchMode::initial, std::nullopt, std::nullopt,
                                        ChannelViewModel::CatchUp::whole(), 0));
    ChannelViewHost host;
    host.services = &services;
    host.transcriptList = services.conversations.transcriptList;
    auto screen = std::make_unique<ChannelView>(model, host);
    screen->resize(900, 700);
    screen->show();
    const auto turnUntil = [&](const std::function<bool()>& done, std::chrono::milliseconds limit) {
      QElapsedTimer waited;
      waited.start();
      QTimer wake;  // the loop looks at the deadline now and then, whatever else comes
      wake.start(20);
      while (!done() && waited.elapsed() < limit.count()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
      return done();
    };
    turnUntil([] { return false; }, std::chrono::milliseconds(300));
    model->setWorking(true, "bench");
    client->runVMStream("vm", agent.baseURL());
    // When the cache's change feed publishes each delta (on the client's thread).
    std::mutex publishedMutex;
    std::vector<Clock::time_point> published;
    auto changes = client->store()->changes();
    changes.setOnChange([&] {
      const auto now = Clock::now();
      for (const auto& change : changes.drain()) {
        if (change.kind != DrevanKit::StoreChange::Kind::streamDelta) continue;
        std::lock_guard lock(publishedMutex);
        published.push_back(now);
      }
    });
    StreamingPreviewRow* row = nullptr;
    auto paints = std::make_unique<WindowPaints>(screen->window());
    const char* error = [&]() -> const char* {
    if (!agent.waitForStream(std::chrono::seconds(60))) return "the client never opened the stream";
    const auto& streamed = model->stream().streamingText();
    const auto& formatted = model->stream().streamingRenderText;
    // The row shows and has painted `text` (as the reply reads with its open spans closed).
    std::string wanted;
    bool painted = false;
    const auto shows = [&] {
      if (!row) row = screen->findChild<StreamingPreviewRow*>(QStringLiteral("streaming-preview"));
      return row && row->isVisible() && row->shown() && row->shown()->text == wanted;
    };
    paints->afterPaint = [&] { painted = painted || (paints->drewText && shows()); };
    std::string text = replyPiece(0, length);
    wanted = MarkdownStreaming::finishOpenSpans(text);
    agent.sendEvent(deltaFrame(text));
    if (!turnUntil([&] { return painted; }, std::chrono::milliseconds(60'000))) {
      return "the first text never showed";
    }
    turnUntil([] { return false; }, std::chrono::milliseconds(200));
    const auto shownView = [&]() -> QWidget* {
      return row->bubble() ? row->bubble()->findChild<FormattedTextView*>() : nullptr;
    };
    for (int u = 0; u < kUpdates; ++u) {
      const std::string piece = replyPiece(text.size(), text.size() + kStep);
      text += piece;
      wanted = MarkdownStreaming::finishOpenSpans(text);
      painted = false;
      // An update that changes nothing the row draws (a piece that only lengthens a rule, say) paints nothing.
      QWidget* view = shownView();
      const std::vector<std::string> drawnBefore = view ? drawnTexts(view) : std::vector<std::string>{};
      Update up;
      Clock::time_point arrived{}, handed{};
      const double cpu = threadCpuMs();
      const auto sent = Clock::now();
      agent.sendEvent(deltaFrame(piece));
      bool unpainted = false;
      const bool done = turnUntil([&] {
        const auto now = Clock::now();
        if (arrived == Clock::time_point{} && streamed.peek().size() == text.size()) arrived = now;
        if (handed == Clock::time_point{} && formatted.peek().size() == wanted.size()) handed = now;
        unpainted = !painted && handed != Clock::time_point{} && shows() && now - handed > std::chrono::milliseconds(100);
        return painted || unpainted;
      }, std::chrono::milliseconds(30'000));
      up.cpuMs = threadCpuMs() - cpu;
      if (!done) return "an update never showed";
      if (unpainted) {
        if (!view || shownView() != view || drawnTexts(view) != drawnBefore) {
          return "an update changed what the row draws without painting it";
        }
        ++unpaintedUpdates;
        turnUntil([] { return false; }, std::chrono::milliseconds(20));
        continue;
      }
      up.wallMs = msSince(sent, paints->endedAt);
      up.paintMs = paints->paintWallMs;
      up.paintCpuMs = paints->paintCpuMs;
      {
        std::lock_guard lock(publishedMutex);
        up.publishMs = published.size() == static_cast<std::size_t>(u) + 2 ? msSince(sent, published.back()) : 0;
      }
      if (arrived == Clock::time_point{}) arrived = paints->endedAt;
      if (handed == Clock::time_point{}) handed = paints->endedAt;
      up.arriveMs = msSince(sent, arrived) - up.publishMs;
      up.formatMs = msSince(arrived, handed);
      up.showMs = msSince(handed, paints->endedAt);
      updates.push_back(up);
      // The next piece comes a while later, as an agent's do (no update waits behind the last one's work).
      turnUntil([] { return false; }, std::chrono::milliseconds(20));
    }
    // The row draws what a fresh view draws of the same text.
    auto* view = static_cast<FormattedTextView*>(shownView());
    if (!view) return "the row draws no formatted text";
    const std::string key = "fresh:" + std::to_string(wanted.size());
    caches.prewarm(wanted, key);
    FormattedTextView fresh(wanted, key, AppFont::points(15), caches);
    fresh.resize(view->width(), 2000);
    fresh.show();
    turnUntil([] { return false; }, std::chrono::milliseconds(100));
    faithful = faithful && drawnTexts(view) == drawnTexts(&fresh);
    return nullptr;
    }();
    model->setWorking(false, "bench");
    paints.reset();
    screen.reset();
    client->stopAllVMStreams();
    bridge.cancel();
    QCoro::waitFor(client->shutdown());
    turnUntil([] { return false; }, std::chrono::milliseconds(100));
    if (error) {
      state.SkipWithError(error);
      return;
    }
  }
  if (!faithful) state.SkipWithError("the row does not draw what a fresh view draws of the text");
  const auto stat = [&](double Update::*field, bool worst) {
    std::vector<double> v;
    for (const auto& u : updates) v.push_back(u.*field);
    std::sort(v.begin(), v.end());
    if (v.empty()) return 0.0;
    return worst ? v.back() : v[v.size() / 2];
  };
  state.counters["wall_ms"] = stat(&Update::wallMs, false);
  state.counters["wall_ms_max"] = stat(&Update::wallMs, true);
  state.counters["main_cpu_ms"] = stat(&Update::cpuMs, false);
  state.counters["publish_ms"] = stat(&Update::publishMs, false);
  state.counters["arrive_ms"] = stat(&Update::arriveMs, false);
  state.counters["format_ms"] = stat(&Update::formatMs, false);
  state.counters["show_ms"] = stat(&Update::showMs, false);
  state.counters["paint_ms"] = stat(&Update::paintMs, false);
  state.counters["paint_cpu_ms"] = stat(&Update::paintCpuMs, false);
  state.counters["unpainted"] = unpaintedUpdates;
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  char line[320];
  std::snprintf(line, sizeof line,
                "streamed reply through the stream at %zu characters: wall %.2f ms median (worst %.2f; published %.2f, "
                "arrive %.2f, format %.2f, show %.2f), main thread %.2f ms (goal < 2 ms wall; load %.1f)",
                length, stat(&Update::wallMs, false), stat(&Update::wallMs, true), stat(&Update::publishMs, false),
                stat(&Update::arriveMs, false),
                stat(&Update::formatMs, false), stat(&Update::showMs, false), stat(&Update::cpuMs, false), load[0]);
  widgetbench::addSummaryLine(line);
}
BENCHMARK(BM_StreamedReplyWallClock)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
