// Memory pressure: any text of the pressure-stall file reads without crashing, and what it reads is in range. The
// input is a series of file texts (split at NUL bytes) that the watcher reads one after the other, as its polls do:
// its level is always that of the last readable text, an unreadable one changes nothing, and an event reaches the
// listener exactly when the level rose.

#include <QtCore/QCoreApplication>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "App/Services/MemoryPressure.h"
#include "fuzz/FuzzSupport.h"

namespace {

using Level = orvek::MemoryPressure::Level;

std::optional<Level> checkedPressureLevel(std::string_view text) {
  const auto reading = orvek::MemoryPressure::parse(text);
  if (!reading) return std::nullopt;
  orvekfuzz::check(std::isfinite(reading->someAvg10) && reading->someAvg10 >= 0 && reading->someAvg10 <= 100,
                   "some avg10 out of range");
  orvekfuzz::check(std::isfinite(reading->fullAvg10) && reading->fullAvg10 >= 0 && reading->fullAvg10 <= 100,
                   "full avg10 out of range");
  return orvek::MemoryPressure::classify(*reading);
}

// The file the watcher reads: one per process, removed at exit.
const std::filesystem::path& pressureFile() {
  static const std::filesystem::path path = [] {
    auto p = std::filesystem::temp_directory_path() / ("orvek-fuzz-pressure-" + std::to_string(::getpid()));
    std::atexit([] { std::filesystem::remove(pressureFile()); });
    return p;
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static int argc = 1;
  static char name[] = "fuzz_MemoryPressure";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);

  std::string_view text = orvekfuzz::text(data, size);
  std::vector<std::string_view> readings;
  while (readings.size() < 8) {
    const auto end = text.find('\0');
    readings.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }

  // The interval is long enough that only the polls below read the file.
  orvek::MemoryPressure pressure(pressureFile(), std::chrono::hours(24));
  std::vector<Level> events;
  auto subscription = pressure.subscribe([&events](Level level) { events.push_back(level); });
  Level expected = Level::normal;
  for (const auto reading : readings) {
    {
      std::ofstream out(pressureFile(), std::ios::binary | std::ios::trunc);
      out.write(reading.data(), static_cast<std::streamsize>(reading.size()));
    }
    const auto level = checkedPressureLevel(reading);
    const Level before = expected;
    if (level) expected = *level;
    pressure.poll();
    QCoreApplication::sendPostedEvents();
    orvekfuzz::check(pressure.lastLevel() == expected, "the level is not that of the last readable file");
    const bool rose = static_cast<int>(expected) > static_cast<int>(before);
    orvekfuzz::check(events.size() == (rose ? 1U : 0U), "an event without a rise, or a rise without one");
    orvekfuzz::check(!rose || events.front() == expected, "the event names another level");
    events.clear();
  }
  subscription.reset();
  orvekfuzz::check(pressure.handlerCount() == 0, "a reset subscription still listens");
  return 0;
}
