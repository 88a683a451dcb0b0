// Memory pressure: any text of the pressure-stall file reads without crashing, and what it reads is in range.

#include <cmath>

#include "App/Shell/MemoryPressure.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = orvekfuzz::text(data, size);
  if (const auto reading = orvek::MemoryPressure::parse(text)) {
    orvekfuzz::check(std::isfinite(reading->someAvg10) && reading->someAvg10 >= 0 && reading->someAvg10 <= 100,
                     "some avg10 out of range");
    orvekfuzz::check(std::isfinite(reading->fullAvg10) && reading->fullAvg10 >= 0 && reading->fullAvg10 <= 100,
                     "full avg10 out of range");
    (void)orvek::MemoryPressure::classify(*reading);
  }
  return 0;
}
