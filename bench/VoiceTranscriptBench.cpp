// The voice screen's transcript growing by the assistant's transcript deltas: one 40-character delta taken by the
// screen's model and drawn (the renders it causes and the transcript box painted), at transcripts of growing length,
// and one 4 MB delta. Prints the milliseconds of each (goal: under a 16 ms frame, and not growing with the length).
#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtGui/QImage>
#include <QtWidgets/QPlainTextEdit>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "App/VoiceMode/VoiceModeView.h"
#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"
#include "TestSupport/ScratchDefaults.h"
#include "Platform/VirtualScheduler.h"
#include "WidgetBenchMain.h"

namespace {

// Members are built in declaration order, and services takes the defaults, the center and the
// shared scheduler, so it must stay below them and below the scheduler's installation.
struct Screen {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  testsupport::ScratchDefaults scratch;
  platform::UserDefaults& defaults = scratch.defaults();
  platform::NotificationCenter center;
  orvek::VoiceModeServices services{defaults, center, platform::Scheduler::shared()};
  orvek::VoiceModeView* view = nullptr;
  QImage image;

  Screen() {
    // The factory returns a null pointer, so no audio device is opened through it.
    services.makeAudio = [] { return std::shared_ptr<orvek::AudioIO>(); };
    // Consent is stored before the view is built, so it is already there when the constructor
    // runs.
    defaults.set(orvek::VoiceModeServices::consentKey, true);
    view = new orvek::VoiceModeView(services, orvek::VoiceProviderKind::openai, {});
    view->resize(900, 700);
    // Must be set before show, which then lays the widgets out without putting a window on the
    // screen.
    view->setAttribute(Qt::WA_DontShowOnScreen);
    view->show();
    settle();
    // The box has its final size only once the layout has settled, so the image is made last.
    image = QImage(view->transcriptBox()->size(), QImage::Format_ARGB32_Premultiplied);
  }
  ~Screen() {
    // The view goes while the scheduler and defaults it was built on still exist; the scheduler
    // then runs whatever work the deletion queued.
    delete view;
    vs.runUntilIdle();
  }
  // The second scheduler pass runs work that the Qt events queued.
  void settle() {
    vs.runUntilIdle();
    QCoreApplication::processEvents();
    vs.runUntilIdle();
  }
  // Takes the provider's next whole transcript and draws it; the milliseconds it took.
  double take(const std::string& whole) {
    // The settle call lies inside the timed span, so deferred renders count too.
    QElapsedTimer timer;
    timer.start();
    view->model().takeTranscript(whole);
    settle();
    view->transcriptBox()->render(&image);
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
  }
};

// Whole lines are added until the size is reached, so the result can run slightly over: 1024 bytes
// asked gives 29 lines and 1034 bytes.
std::string lines(std::size_t bytes) {
  std::string text;
  for (int line = 0; text.size() < bytes; ++line) text += "Line " + std::to_string(line) + " of what the assistant said.\n";
  return text;
}

void BM_TranscriptDeltaAtLength(benchmark::State& state) {
  Screen screen;
  std::string transcript = lines(static_cast<std::size_t>(state.range(0)));
  // Loads the starting text outside the loop, so its cost enters neither the mean nor the worst.
  screen.take(transcript);
  const std::string delta = "and a few more words of the answer here. ";
  double total = 0;
  double worst = 0;
  std::size_t deltas = 0;
  for (auto _ : state) {
    // The delta has no newline, so successive deltas lengthen one last line, and the transcript
    // grows past its starting length as the loop runs.
    transcript += delta;
    const double ms = screen.take(transcript);
    total += ms;
    worst = std::max(worst, ms);
    ++deltas;
  }
  char line[200];
  std::snprintf(line, sizeof line, "one delta at a %zu KiB transcript: %.2f ms mean, %.2f ms worst (goal < 16 ms)",
                static_cast<std::size_t>(state.range(0)) / 1024, total / static_cast<double>(deltas), worst);
  widgetbench::addSummaryLine(line);
  state.counters["ms_per_delta"] = total / static_cast<double>(deltas);
}
BENCHMARK(BM_TranscriptDeltaAtLength)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20)->Arg(4 << 20)->Unit(benchmark::kMillisecond);

void BM_OneHugeDelta(benchmark::State& state) {
  // Starts with the text taken beforehand, so the timed call extends the shown transcript.
  const std::string whole = "Hello.\n" + lines(4 << 20);
  double worst = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Each pass needs a new screen, since one that already holds the whole text would have nothing
    // to add. Building it and its teardown fall in the paused spans.
    auto screen = std::make_unique<Screen>();
    screen->take("Hello.\n");
    state.ResumeTiming();
    worst = std::max(worst, screen->take(whole));
    state.PauseTiming();
    screen.reset();
    state.ResumeTiming();
  }
  char line[200];
  std::snprintf(line, sizeof line, "one 4 MiB delta: %.2f ms worst (goal < 16 ms)", worst);
  widgetbench::addSummaryLine(line);
}
BENCHMARK(BM_OneHugeDelta)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
