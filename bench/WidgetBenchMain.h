#pragma once

// What a widget benchmark built with the shared main (WidgetBenchMain.cpp) can hand it.
//
//   widgetbench::addSummaryLine("row update at 1000 characters: 0.4 ms (goal < 2 ms)");

#include <string>

namespace widgetbench {

// A line printed after every benchmark has run, below the benchmarks' table, in the order the lines were added.
void addSummaryLine(std::string line);

}  // namespace widgetbench
