#pragma once

// The serialized owner of one TerminalEmulator. Every operation on a terminal's emulation goes through it and
// returns plain values (a snapshot, bytes to write back, a title, status signals, a deadline) that the caller
// applies on the main thread. Operations run one at a time on the driver's executor; the coroutine API resumes the
// caller on its own executor.
//
// It implements synchronized output (DEC private mode 2026): while a program has it set, no snapshot is released,
// for at most one second after the first withheld one (expireSynchronizedOutput releases it then).

#include "App/TerminalCore/TerminalEmulator.h"
#include "App/TerminalCore/TerminalScreenState.h"
#include "Platform/Clock.h"
#include "Platform/Net/AppContext.h"

#include <QCoroTask>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class SerialExecutor;
}

namespace orvek {

class TerminalDriver {
 public:
  struct OutputOutcome {
    std::optional<TerminalScreenState> snapshot;
    std::string ptyBytes;
    std::optional<platform::ContinuousInstant> synchronizedOutputDeadline;
    std::optional<std::string> title;  // none: unchanged; "" when the terminal has none
    std::vector<TerminalStatusEvent> statusEvents;
  };
  struct ScrollOutcome {
    std::optional<TerminalScreenState> snapshot;
    std::optional<std::string> ptyBytes;  // sent to the program instead of scrolling locally
  };

  // The synchronous core; the async API below runs each of these on the executor.
  class Core {
   public:
    // `platform` gives the clock of the synchronized-output hold (default: the process's own).
    explicit Core(platform::AppContext platform = {});
    OutputOutcome processOutput(std::string_view bytes);
    std::optional<TerminalScreenState> expireSynchronizedOutput(platform::ContinuousInstant deadline,
                                                                platform::ContinuousInstant now);
    std::optional<std::string> encodeKey(TerminalKey key, TerminalKeyAction action, std::uint16_t mods,
                                         const std::optional<std::string>& text, std::uint32_t unshiftedCodepoint);
    ScrollOutcome scroll(int lines, int col, int row);
    std::optional<TerminalScreenState> scrollViewport(int delta);
    std::optional<TerminalScreenState> scrollToBottom();
    std::optional<TerminalScreenState> snapshot(bool forceFullRedraw);
    OutputOutcome resize(std::uint16_t cols, std::uint16_t rows, std::uint32_t cellWidthPx, std::uint32_t cellHeightPx);
    bool isBracketedPasteEnabled() const;
    std::pair<std::uint16_t, std::uint16_t> gridSize() const;
    std::optional<TerminalScreenState> feedAndSnapshot(std::string_view bytes);
    TerminalScreenState viewportContents() { return emulator_.viewportContents(); }

    const TerminalScreenState& latestScreenState() const { return latest_; }
    std::optional<platform::ContinuousInstant> synchronizedOutputDeadline() const { return syncDeadline_; }
    TerminalEmulator& emulator() { return emulator_; }

   private:
    platform::AppContext platform_;
    TerminalEmulator emulator_;
    TerminalScreenState latest_;
    bool pendingFullRedraw_ = false;
    std::optional<platform::ContinuousInstant> syncDeadline_;
  };

  static constexpr platform::Duration kSynchronizedOutputHold = std::chrono::seconds(1);
  static TerminalScreenState initialScreenState();

  // Runs on `executor`, or on a serial executor shared by all drivers when none is given; `platform` gives the clock
  // (default: the process's own).
  explicit TerminalDriver(platform::SerialExecutor* executor = nullptr, platform::AppContext platform = {});
  ~TerminalDriver();
  TerminalDriver(const TerminalDriver&) = delete;
  TerminalDriver& operator=(const TerminalDriver&) = delete;

  QCoro::Task<OutputOutcome> processOutput(std::string bytes);
  QCoro::Task<std::optional<TerminalScreenState>> expireSynchronizedOutput(platform::ContinuousInstant deadline,
                                                                           platform::ContinuousInstant now);
  QCoro::Task<std::optional<std::string>> encodeKey(TerminalKey key, TerminalKeyAction action, std::uint16_t mods,
                                                    std::optional<std::string> text, std::uint32_t unshiftedCodepoint);
  QCoro::Task<ScrollOutcome> scroll(int lines, int col, int row);
  QCoro::Task<std::optional<TerminalScreenState>> scrollViewport(int delta);
  QCoro::Task<std::optional<TerminalScreenState>> scrollToBottom();
  QCoro::Task<std::optional<TerminalScreenState>> snapshot(bool forceFullRedraw);
  QCoro::Task<OutputOutcome> resize(std::uint16_t cols, std::uint16_t rows, std::uint32_t cellWidthPx,
                                    std::uint32_t cellHeightPx);
  QCoro::Task<bool> isBracketedPasteEnabled();
  QCoro::Task<std::pair<std::uint16_t, std::uint16_t>> gridSize();
  QCoro::Task<std::optional<TerminalScreenState>> feedAndSnapshot(std::string bytes);
  // What the emulator holds in the viewport, read after every operation queued before it; changes nothing.
  QCoro::Task<TerminalScreenState> viewportContents();

 private:
  platform::SerialExecutor* executor_;
  std::shared_ptr<Core> core_;
};

}  // namespace orvek
