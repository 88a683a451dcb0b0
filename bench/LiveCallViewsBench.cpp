// The live call on screen: the strip, the pill and a level meter redrawn offscreen while the call's levels change at
// 60 Hz for 10 s of call time (600 frames on a virtual clock). Each frame sets new levels, runs the renders and
// timers they cause (the main-thread step) and paints the three widgets into an image; the worst frame and the worst
// step are reported (goals: a frame under 16 ms, no step over 4 ms).
#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>

#include "App/LiveCall/LiveCallController.h"
#include "App/LiveCall/Views/LiveCallPill.h"
#include "App/LiveCall/Views/LiveCallStrip.h"
#include "App/LiveCall/Views/LiveCallWidgets.h"
#include "Platform/VirtualScheduler.h"

namespace {

void BM_LiveCallViewsAt60Hz(benchmark::State& state) {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed(vs);
  platform::NotificationCenter center;
  const auto folder = std::filesystem::temp_directory_path() / "orvek-bench-live-call-views";
  orvek::LiveCallController::Environment env;
  env.notifications = &center;
  env.scheduler = &vs;
  env.log = std::make_unique<orvek::LiveCallLog>(folder, nullptr, vs);
  auto call = std::make_shared<orvek::LiveCallController>(std::move(env));
  call->target.set(orvek::LiveCallTarget{"acct", "vm1", "https://vm1.example", "c1", "Fix the login flow", ""});
  call->startedAt.set(vs.now());
  call->phase.set(orvek::LiveCallController::Phase::live);

  QWidget host;
  host.resize(640, 260);
  auto* column = new QVBoxLayout(&host);
  auto* strip = new orvek::LiveCallStrip(*call, {}, &host);
  auto* pill = new orvek::LiveCallPill(*call, &host);
  pill->setTarget(*call->target.peek());
  auto* meter = new orvek::LiveLevelMeter(call->scheduler(), 9, &host);
  column->addWidget(strip);
  column->addWidget(pill);
  column->addWidget(meter);
  host.setAttribute(Qt::WA_DontShowOnScreen);
  host.show();
  vs.runUntilIdle();
  QCoreApplication::processEvents();
  QImage image(host.size(), QImage::Format_ARGB32_Premultiplied);

  // One second of warm-up: fonts, icons and first layouts are not what a running call pays per frame.
  for (int i = 0; i < 60; ++i) {
    call->levels.set({0.1 + 0.01 * i, 0.2});
    vs.advance(platform::seconds(1.0 / 60.0));
    QCoreApplication::processEvents();
    QPainter painter(&image);
    host.render(&painter);
  }
  double worstFrame = 0, worstStep = 0, total = 0;
  int frames = 0;
  std::vector<double> steps;
  for (auto _ : state) {
    worstFrame = worstStep = total = 0;
    frames = 0;
    steps.clear();
    for (int i = 0; i < 600; ++i) {
      QElapsedTimer frame;
      frame.start();
      const double t = i / 60.0;
      call->levels.set({0.2 + 0.15 * std::sin(t * 7), 0.3 + 0.25 * std::sin(t * 5 + 1)});
      meter->setInputs(call->status(), call->levels.peek());
      QElapsedTimer step;
      step.start();
      vs.advance(platform::seconds(1.0 / 60.0));
      QCoreApplication::processEvents();
      worstStep = std::max(worstStep, step.nsecsElapsed() / 1e6);
      steps.push_back(step.nsecsElapsed() / 1e6);
      image.fill(Qt::transparent);
      {
        QPainter painter(&image);
        host.render(&painter);
      }
      const double ms = frame.nsecsElapsed() / 1e6;
      worstFrame = std::max(worstFrame, ms);
      total += ms;
      ++frames;
    }
    benchmark::DoNotOptimize(image.bits());
  }
  state.counters["worst_frame_ms"] = worstFrame;
  state.counters["mean_frame_ms"] = frames ? total / frames : 0;
  state.counters["worst_main_step_ms"] = worstStep;
  state.counters["meter_ticks"] = meter->ticks();
  std::sort(steps.begin(), steps.end());
  const double p99 = steps.empty() ? 0 : steps[steps.size() * 99 / 100];
  const double median = steps.empty() ? 0 : steps[steps.size() / 2];
  state.counters["p99_main_step_ms"] = p99;
  std::printf("live-call views at 60 Hz for 10 s: worst frame %.2f ms (goal < 16), mean %.2f ms, main-thread step "
              "median %.2f ms, p99 %.2f ms, worst %.2f ms (goal < 4)\n",
              worstFrame, frames ? total / frames : 0, median, p99, worstStep);
  delete strip;
  delete pill;
  call->phase.set(orvek::LiveCallController::Phase::idle);
  vs.runUntilIdle();
}
BENCHMARK(BM_LiveCallViewsAt60Hz)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
