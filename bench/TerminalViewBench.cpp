// The terminal on screen: recorded output through the output buffer and the driver, its snapshots and the grid
// view's offscreen painting, against raw libvterm on the same bytes in the same run; and the loopback latency of a
// key press, to the echoed byte back from the terminal host and to the painted cell.
//
// The output (50 MB unless ORVEK_TERMINAL_VIEW_BENCH_MB says otherwise) is recorded when the program starts: a
// coloured recursive listing of /usr and a long run of numbers, with line feeds turned into CR LF. Snapshots are
// taken and painted as the session does: at most one frame per 16 ms of elapsed time.
#include <benchmark/benchmark.h>

#include <vterm.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtTest/QTest>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "App/Terminal/TerminalSessionPane.h"
#include "App/Terminal/TerminalView.h"
#include "App/TerminalCore/TerminalConnection.h"
#include "App/TerminalCore/TerminalDriver.h"
#include "App/TerminalCore/TerminalOutputBuffer.h"
#include "App/TerminalCore/TerminalSessionTab.h"
#include "App/TerminalCore/TerminalViewModel.h"
#include "TestSupport/LoopbackWebSocketServer.h"

namespace {

const std::size_t kViewBytes = [] {
  const char* mb = std::getenv("ORVEK_TERMINAL_VIEW_BENCH_MB");
  const long n = mb ? std::strtol(mb, nullptr, 10) : 50;
  return static_cast<std::size_t>(n > 0 ? n : 50) * 1024u * 1024u;
}();
constexpr std::size_t kViewChunk = 64 * 1024;
constexpr double kFrameSeconds = 0.016;

std::string commandOutput(const char* command, std::size_t limit) {
  std::string out;
  if (FILE* pipe = ::popen(command, "r")) {
    char buffer[65536];
    std::size_t n = 0;
    while (out.size() < limit && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

const std::string& recording() {
  static const std::string bytes = [] {
    std::string text = commandOutput("ls -lR --color=always /usr 2>/dev/null", 40u << 20);
    text += commandOutput("seq 1 3000000", 30u << 20);
    std::string crlf;
    crlf.reserve(text.size() + text.size() / 16);
    for (char c : text) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    if (crlf.empty()) crlf = "\x1b[32mok\x1b[0m\r\n";
    std::string out;
    out.reserve(kViewBytes);
    while (out.size() < kViewBytes) out.append(crlf, 0, std::min(crlf.size(), kViewBytes - out.size()));
    return out;
  }();
  return bytes;
}

// Lines leaving the top of the screen, handed to nobody: the work libvterm does for any terminal with scrollback.
int dropLine(int, const VTermScreenCell*, void*) { return 1; }

// Seconds for libvterm alone to take the bytes; with `scrollback`, lines that scroll off are handed out as they go.
double rawVterm(const std::string& bytes, bool scrollback) {
  VTerm* vt = vterm_new(24, 80);
  vterm_set_utf8(vt, 1);
  VTermScreen* screen = vterm_obtain_screen(vt);
  static VTermScreenCallbacks callbacks{};
  callbacks.sb_pushline = &dropLine;
  if (scrollback) vterm_screen_set_callbacks(screen, &callbacks, nullptr);
  vterm_screen_reset(screen, 1);
  QElapsedTimer timer;
  timer.start();
  for (std::size_t at = 0; at < bytes.size(); at += kViewChunk) {
    vterm_input_write(vt, bytes.data() + at, std::min(kViewChunk, bytes.size() - at));
  }
  const double seconds = static_cast<double>(timer.nsecsElapsed()) * 1e-9;
  vterm_free(vt);
  return seconds;
}

// MB/s of driver + snapshots + painting of an 80 x 24 grid view, and of raw libvterm, and their ratio (goal 0.8):
// share_of_raw against libvterm alone, share_of_raw_scrollback against libvterm handing out the lines that scroll
// off (which a terminal with scrollback cannot skip).
void BM_TerminalViewThroughput(benchmark::State& state) {
  const std::string& bytes = recording();
  const double mb = static_cast<double>(bytes.size()) / (1024.0 * 1024.0);
  orvek::TerminalView view;
  const QSizeF cell = view.cellSize();
  view.resize(static_cast<int>(cell.width() * 80), static_cast<int>(cell.height() * 24));
  QImage canvas(view.size(), QImage::Format_ARGB32_Premultiplied);
  double raw = 0;
  double rawScrollback = 0;
  double ours = 0;
  long frames = 0;
  double framesAllowed = 0;
  for (auto _ : state) {
    raw += rawVterm(bytes, false);
    rawScrollback += rawVterm(bytes, true);
    orvek::TerminalDriver::Core core;
    orvek::TerminalOutputBuffer buffer;
    QElapsedTimer timer;
    timer.start();
    double lastFrame = -kFrameSeconds;
    std::optional<orvek::TerminalScreenState> pending;
    for (std::size_t at = 0; at < bytes.size(); at += kViewChunk) {
      // Each chunk passes the session's output buffer and the driver, which snapshots what changed; the newest
      // snapshot waits for the frame.
      buffer.append(std::string_view(bytes).substr(at, std::min(kViewChunk, bytes.size() - at)), [] {});
      auto outcome = core.processOutput(buffer.takeAll());
      if (outcome.snapshot) pending = std::move(outcome.snapshot);
      const double now = static_cast<double>(timer.nsecsElapsed()) * 1e-9;
      const bool last = at + kViewChunk >= bytes.size();
      if (!pending || (now - lastFrame < kFrameSeconds && !last)) continue;  // coalesced into the next frame
      view.setScreenState(std::move(*pending));
      pending.reset();
      QPainter painter(&canvas);
      view.render(&painter);
      lastFrame = now;
      ++frames;
    }
    const double seconds = static_cast<double>(timer.nsecsElapsed()) * 1e-9;
    ours += seconds;
    framesAllowed += seconds / kFrameSeconds + 1;
    state.SetIterationTime(seconds);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["view_MBps"] = mb * n / ours;
  state.counters["raw_vterm_MBps"] = mb * n / raw;
  state.counters["raw_vterm_scrollback_MBps"] = mb * n / rawScrollback;
  state.counters["share_of_raw"] = raw / ours;
  state.counters["share_of_raw_scrollback"] = rawScrollback / ours;
  state.counters["frames"] = static_cast<double>(frames) / n;
  state.counters["frames_allowed"] = framesAllowed / n;
}
BENCHMARK(BM_TerminalViewThroughput)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

// The terminal host's transport, noting when output arrives before handing it on.
class ArrivalStampingBackend : public orvek::TerminalBackend {
 public:
  ArrivalStampingBackend(std::shared_ptr<orvek::TerminalBackend> inner, std::int64_t* arrivals, QElapsedTimer* clock)
      : inner_(std::move(inner)), arrivals_(arrivals), clock_(clock) {}
  void setOnOutput(OutputHandler handler) override {
    inner_->setOnOutput([this, handler = std::move(handler)](std::string bytes) {
      *arrivals_ = clock_->nsecsElapsed();
      if (handler) handler(std::move(bytes));
    });
  }
  void setOnDisconnect(DisconnectHandler handler) override { inner_->setOnDisconnect(std::move(handler)); }
  void connect() override { inner_->connect(); }
  void close() override { inner_->close(); }
  void send(const std::string& text) override { inner_->send(text); }
  void resize(std::uint16_t cols, std::uint16_t rows) override { inner_->resize(cols, rows); }
  QCoro::Task<bool> ping(platform::Duration timeout) override { return inner_->ping(timeout); }

 private:
  std::shared_ptr<orvek::TerminalBackend> inner_;
  std::int64_t* arrivals_;
  QElapsedTimer* clock_;
};

// Notes when the view paints a screen newer than `afterSeq` (the event's own time, before the paint runs).
class PaintStamp : public QObject {
 public:
  PaintStamp(orvek::TerminalView* view, QElapsedTimer* clock) : view_(view), clock_(clock) { view->installEventFilter(this); }
  std::int64_t paintedAt = 0;
  std::uint64_t afterSeq = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == view_ && event->type() == QEvent::Paint && paintedAt == 0 && view_->screenState().seq > afterSeq) {
      paintedAt = clock_->nsecsElapsed();
    }
    return false;
  }

 private:
  orvek::TerminalView* view_;
  QElapsedTimer* clock_;
};

// A key pressed in the grid view of a session on a loopback terminal host that echoes input back as output: time
// to the echoed byte reaching the transport's owner, and to the view's own paint of the echoed screen (p50 and p95;
// goal: under 5 ms at p95).
void BM_TerminalKeyToEcho(benchmark::State& state) {
  testsupport::LoopbackWebSocketServer server;
  server.onMessage([](const testsupport::WsMessage& m) {
    // {"type":"input","data":"x"} comes back as output of the same byte.
    const auto at = m.data.find("\"data\":\"");
    std::vector<testsupport::WsMessage> replies;
    if (at == std::string::npos || m.data.find("\"input\"") == std::string::npos) return replies;
    const std::string byte = m.data.substr(at + 8, 1);
    const QByteArray encoded = QByteArray::fromStdString(byte).toBase64();
    replies.push_back(testsupport::WsMessage::text(R"({"type":"output","data":")" + encoded.toStdString() + "\"}"));
    return replies;
  });
  auto tab = orvek::TerminalSessionTab::create("bench");
  const QUrl url = server.url("/terminal/ws/0?name=bench");
  std::int64_t echoedAt = 0;
  QElapsedTimer clock;
  clock.start();
  tab->viewModel->makeBackend = [url, &echoedAt, &clock](const std::string&, const std::string&,
                                                        orvek::TerminalViewModel::AuthProvider,
                                                        std::optional<orvek::TerminalGrid>) {
    auto connection = orvek::TerminalConnection::createWithURL(url, nullptr);
    return std::shared_ptr<orvek::TerminalBackend>(
        std::make_shared<ArrivalStampingBackend>(connection, &echoedAt, &clock));
  };
  orvek::TerminalSessionPane pane(platform::AppContext{}, "bench", nullptr, tab, [] {});
  pane.resize(800, 480);
  pane.setMayConnect(true);
  pane.show();
  auto until = [](const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    return done();
  };
  if (!until([&] { return tab->viewModel->isConnected.peek(); })) {
    state.SkipWithError("no loopback connection");
    return;
  }
  auto* view = pane.terminalView();
  view->setFocus();
  PaintStamp paints(view, &clock);
  std::vector<double> toEcho;
  std::vector<double> toPaint;
  const char keys[] = "abcdefghijklmnopqrstuvwxyz";
  int i = 0;
  for (auto _ : state) {
    const char key = keys[i++ % 26];
    const std::uint64_t seqBefore = tab->viewModel->screenState.peek().seq;
    const std::int64_t start = clock.nsecsElapsed();
    echoedAt = 0;
    paints.paintedAt = 0;
    paints.afterSeq = seqBefore;
    QTest::keyClick(view, key);
    until([&] { return echoedAt != 0; });
    // The view paints when it is due (no forced repaint): the first paint that draws the echoed screen.
    until([&] { return paints.paintedAt != 0; });
    const std::int64_t painted = paints.paintedAt;
    toEcho.push_back(static_cast<double>(echoedAt - start) * 1e-6);
    toPaint.push_back(static_cast<double>(painted - start) * 1e-6);
    state.SetIterationTime(static_cast<double>(painted - start) * 1e-9);
    if (i % 60 == 0) QTest::keyClick(view, Qt::Key_Return);  // keep the line short
  }
  auto percentile = [](std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
  };
  state.counters["echo_p50_ms"] = percentile(toEcho, 0.5);
  state.counters["echo_p95_ms"] = percentile(toEcho, 0.95);
  state.counters["paint_p50_ms"] = percentile(toPaint, 0.5);
  state.counters["paint_p95_ms"] = percentile(toPaint, 0.95);
  tab->viewModel->disconnect();
}
BENCHMARK(BM_TerminalKeyToEcho)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace
