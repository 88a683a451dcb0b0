// The main of the benchmarks that build widgets: an offscreen application in the Fusion style, so every run draws
// the same controls whatever desktop style is installed.
#include "WidgetBenchMain.h"

#include <benchmark/benchmark.h>

#include <QtWidgets/QApplication>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace widgetbench {
namespace {

std::vector<std::string>& summaryLines() {
  static std::vector<std::string> lines;
  return lines;
}

}  // namespace

void addSummaryLine(std::string line) { summaryLines().push_back(std::move(line)); }

}  // namespace widgetbench

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setStyle(QStringLiteral("Fusion"));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& line : widgetbench::summaryLines()) std::printf("%s\n", line.c_str());
  return 0;
}
