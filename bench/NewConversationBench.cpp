// The new-conversation sheet with 1,000 VMs, offscreen: one keystroke in its VM search field until the filtered list
// is laid out and shown (target: under 4 ms on the main thread).
#include <benchmark/benchmark.h>

#include <QtCore/QElapsedTimer>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <algorithm>
#include <memory>

#include "App/Composer/NewConversation.h"
#include "App/Composer/NewConversationSheet.h"
#include "Platform/UserDefaults.h"

namespace {

// 7919 shares no factor with 1000, so the numbers 0 to 999 each occur once but out of order: 0,
// 919, 838 and so on. Every third VM from the first is "-prod", which leaves 666 of the 1,000
// names containing "dev".
std::vector<orvek::VMListItem> thousandVMs() {
  std::vector<orvek::VMListItem> out;
  for (int i = 0; i < 1000; ++i) {
    orvek::VMListItem vm;
    vm.vmName = "vm-" + std::to_string(i * 7919 % 1000) + (i % 3 ? "-dev" : "-prod");
    vm.status = i % 4 ? "running" : "stopped";
    vm.tags = i % 5 ? std::vector<std::string>{"web", "api"} : std::vector<std::string>{"data"};
    out.push_back(std::move(vm));
  }
  return out;
}

void BM_NewConversationVMSearch1000(benchmark::State& state) {
  auto form = std::make_shared<orvek::NewConversationForm>(
      orvek::NewConversationForm::Inputs{.defaults = &platform::UserDefaults::standard()});
  orvek::NewConversationSheet sheet(form);
  form->applyLoadedVMs(thousandVMs(), {});
  form->setVMMode(orvek::NewConversationVMMode::existing);
  sheet.show();
  // Handles the events of showing the sheet now, so that they don't count towards the first
  // keystroke.
  QApplication::processEvents();
  // The lookup goes by object name, so this string must stay equal to the name the sheet gives its
  // search field.
  auto* search = sheet.findChild<QLineEdit*>(QStringLiteral("newconv-vm-search"));
  const QString keys[] = {QStringLiteral("d"), QStringLiteral("e"), QStringLiteral("v")};
  double worst = 0;
  std::size_t k = 0;
  for (auto _ : state) {
    // Emptying the field before every fourth key keeps the search text at four letters or fewer.
    // This happens before the timer starts, so worst_ms leaves it out, while the benchmark's own
    // time per iteration includes it.
    if (k % 4 == 3) {
      search->clear();
      QApplication::processEvents();
    }
    QElapsedTimer timer;
    timer.start();
    QTest::keyClicks(search, keys[k % 3]);
    QApplication::processEvents();  // the render turn
    worst = std::max(worst, timer.nsecsElapsed() / 1e6);
    ++k;
  }
  state.counters["worst_ms"] = worst;
}
BENCHMARK(BM_NewConversationVMSearch1000)->Unit(benchmark::kMillisecond);

}  // namespace
