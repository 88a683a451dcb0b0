// The VM picker popover with 1,000 VMs, offscreen: one keystroke in its search field until the filtered list is
// laid out and shown (target: under 4 ms on the main thread).
#include <benchmark/benchmark.h>

#include <QtCore/QElapsedTimer>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include "App/Look/LineField.h"
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <algorithm>
#include <memory>

#include "App/Composer/ComposerBarViews.h"
#include "Platform/Scheduler.h"

namespace {

// 7919 shares no factor with 1000, so the names carry each number from 0 to 999 once, in scattered
// order: i = 1 gives "vm-919-dev".
std::vector<orvek::VMPickerChoice> thousandVMs() {
  std::vector<orvek::VMPickerChoice> out;
  for (int i = 0; i < 1000; ++i) {
    orvek::VMPickerChoice c;
    c.vmName = "vm-" + std::to_string(i * 7919 % 1000) + (i % 3 ? "-dev" : "-prod");
    c.emoji = "x";
    c.subtitle = i % 5 ? "#web #api" : "#data";
    c.shareKind = i % 4 ? DrevanWire::VMShareKind::own : DrevanWire::VMShareKind::team;
    // Even entries keep lastActivity unset, so the list mixes VMs with and without one.
    if (i % 2) c.lastActivity = platform::Instant::fromReference(8e8 + i * 60.0);
    out.push_back(std::move(c));
  }
  return out;
}

void BM_VMPickerKeystroke1000(benchmark::State& state) {
  const auto vms = thousandVMs();
  // The chooser's lambda holds vms by reference, so vms must outlive the model.
  auto model = std::make_shared<orvek::VMPickerModel>(
      "vm-1-dev", orvek::VMPickerChooser{[&] { return vms; }, [](const std::string&) {}, [] {}}, [] {});
  orvek::VMPickerPopover popover(model, platform::Scheduler::real());
  popover.show();
  QApplication::processEvents();
  const QString keys[] = {QStringLiteral("d"), QStringLiteral("e"), QStringLiteral("v")};
  double worst = 0;
  std::size_t k = 0;
  for (auto _ : state) {
    // Keeps the search text to at most four characters: k = 0 to 2 type "dev", then k = 3 clears
    // it and types "d".
    if (k % 4 == 3) {
      popover.searchField()->clear();
      // QLineEdit emits textEdited only for user edits, not for clear().
      Q_EMIT popover.searchField()->textEdited(QString());
    }
    // Starts after the clearing, which worst_ms therefore leaves out, though the benchmark's own
    // time includes it.
    QElapsedTimer timer;
    timer.start();
    QTest::keyClicks(popover.searchField(), keys[k % 3]);
    popover.list()->doItemsLayout();
    QApplication::processEvents();  // the render turn
    worst = std::max(worst, timer.nsecsElapsed() / 1e6);
    ++k;
  }
  state.counters["worst_ms"] = worst;
}
BENCHMARK(BM_VMPickerKeystroke1000)->Unit(benchmark::kMillisecond);

}  // namespace
