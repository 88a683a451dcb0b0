#pragma once

// Memory-pressure events from Linux pressure-stall information.
//
//   MemoryPressure pressure(MemoryPressure::kSystemFile, MemoryPressure::kPollInterval);   // the program entry's one
//   auto subscription = pressure.subscribe([](MemoryPressure::Level level) { ... });
//   pressure.trigger(MemoryPressure::Level::warning);   // tests: an event now
//
// While anyone listens, the file (/proc/pressure/memory) is read every 5 s through the scheduler. Its "some avg10"
// (the share of the last 10 s in which some task waited for memory) at 10 % or more is a warning, its "full avg10"
// (all tasks waited) at 10 % or more is critical. An event is sent when the level rises (normal to warning or
// critical, warning to critical); the level has to fall back before the same event is sent again. Without the file
// (older kernels, containers without it) no event comes but those triggered.
//
// Handlers run on the main thread, one main-queue turn after the reading or trigger. Main thread only.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

#include "Platform/Clock.h"
#include "Platform/Scheduler.h"

namespace orvek {

class MemoryPressure {
 public:
  enum class Level { normal, warning, critical };

  struct Reading {
    double someAvg10 = 0;
    double fullAvg10 = 0;
    friend bool operator==(const Reading&, const Reading&) = default;
  };

  static constexpr double kWarningPercent = 10.0;
  static constexpr double kCriticalPercent = 10.0;

  // The "some" and "full" avg10 values of the file's text; none when the "some" line or its avg10 is missing or not
  // a finite number from 0 to 100 ("full" is absent on some kernels and then reads as 0).
  static std::optional<Reading> parse(std::string_view text);
  static Level classify(const Reading& reading);

  // The system's pressure file and how often it is read while anyone listens.
  static constexpr const char* kSystemFile = "/proc/pressure/memory";
  static constexpr platform::Duration kPollInterval = std::chrono::seconds(5);

  MemoryPressure(std::filesystem::path file, platform::Duration interval);
  ~MemoryPressure();
  MemoryPressure(const MemoryPressure&) = delete;
  MemoryPressure& operator=(const MemoryPressure&) = delete;

  // Keeps a handler registered until it is reset or destroyed.
  class Subscription {
   public:
    Subscription() = default;
    Subscription(Subscription&& other) noexcept;
    Subscription& operator=(Subscription&& other) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { reset(); }
    void reset();
    bool isActive() const { return !state_.expired() && id_ != 0; }

   private:
    friend class MemoryPressure;
    std::weak_ptr<void> state_;
    std::uint64_t id_ = 0;
    void (*remove_)(const std::shared_ptr<void>&, std::uint64_t) = nullptr;
  };

  Subscription subscribe(std::function<void(Level)> handler);
  // Sends an event of that level to every handler on the next main-queue turn.
  void trigger(Level level);
  // Reads the file once and sends an event when the level rose.
  void poll();
  Level lastLevel() const;
  std::size_t handlerCount() const;

 private:
  struct Shared;
  void schedulePoll();
  static void removeHandler(const std::shared_ptr<void>& state, std::uint64_t id);

  std::shared_ptr<Shared> shared_;
};

// The decoded remote images' share of relieving the pressure (shrinkRemoteImageCache of RemoteImage.h): on every
// event, a warning halves the image cache, a critical event empties it. Lasts while the subscription does.
MemoryPressure::Subscription relieveRemoteImageCacheUnderPressure(MemoryPressure& pressure);

}  // namespace orvek
