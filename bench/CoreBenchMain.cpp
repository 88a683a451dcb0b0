// The main of the benchmarks that need Qt's event loop but no widgets: a core application around the benchmark run.
#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
