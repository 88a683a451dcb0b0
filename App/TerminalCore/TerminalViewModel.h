#pragma once

// The model of one terminal session (one terminal tab of a VM). It owns the session's transport (a
// TerminalBackend), the TerminalDriver that runs the emulator and the TerminalOutputBuffer, and publishes what the
// terminal views draw: the screen snapshot, the connection flags and the window title.
//
// Every teardown of the connection increases `generation`; every callback, timer and driver result of a connection
// carries the generation of its start and is dropped once it no longer matches. A failed connection that showed
// output and is at least 3 s old is retried once silently; a reconnect keeps the old screen until the new
// connection shows output (at most 4 s). Liveness triggers (wake, activation, network change) ping or reconnect;
// input typed while a ping runs is held and sent afterwards, in order.
//
// Main thread only. Make it with create(); callbacks and tasks hold it weakly.

#include "App/Networking/VMWebSession.h"
#include "App/TerminalCore/DrevanExecConnection.h"
#include "App/TerminalCore/TerminalBackend.h"
#include "App/TerminalCore/TerminalDriver.h"
#include "App/TerminalCore/TerminalLiveness.h"
#include "App/TerminalCore/TerminalOutputBuffer.h"
#include "App/TerminalCore/TerminalScreenState.h"
#include "App/TerminalCore/TerminalTitleThrottle.h"
#include "Platform/Cancellation.h"
#include "Platform/Net/AppContext.h"
#include "Platform/Observation.h"
#include "Platform/Scheduler.h"

#include <deque>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvek {

class TerminalEndpoints;

struct TerminalGridSize {
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  std::uint32_t cellWidthPx = 1;
  std::uint32_t cellHeightPx = 1;
  friend bool operator==(const TerminalGridSize&, const TerminalGridSize&) = default;
};

struct TerminalBackendFactories;

class TerminalViewModel final : public TerminalLivenessTarget, public std::enable_shared_from_this<TerminalViewModel> {
 public:
  using AuthProvider = TerminalConnection::AuthProvider;
  using BackendFactory = std::function<std::shared_ptr<TerminalBackend>(
      const std::string& vmName, const std::string& sessionName, AuthProvider auth, std::optional<TerminalGrid> grid)>;
  using MachineBackendFactory = std::function<std::shared_ptr<TerminalBackend>(
      const TerminalMachine& machine, const std::optional<std::string>& execTermID, const TerminalEndpoints* client,
      std::optional<TerminalGrid> grid)>;

  // Hooks through which the session layer follows a model (session directory and status notifications). All
  // optional (a new model has none; whoever makes it sets the ones it follows); called on the main thread.
  struct SessionHooks {
    // The model started a connection under this VM name, or its session name changed (re-register it).
    std::function<void(TerminalViewModel&, const std::string& vmName)> registerSession;
    // Whether the user is looking at this session of the VM in the active app.
    std::function<bool(const TerminalViewModel&, const std::string& vmName)> isViewed;
    // Program statuses worth a notification from one output batch, most urgent first.
    std::function<void(TerminalViewModel&, const std::vector<ProgramStatusRecord>&, const std::string& vmName)> notify;
    // The remote shell exited.
    std::function<void(TerminalViewModel&)> shellExited;
    // Checks the connection after a wake, an activation or a network change; none: no such checks.
    TerminalLivenessMonitor* liveness = nullptr;
  };

  static constexpr std::string_view kDisconnectedMessage = "Disconnected from terminal";
  static constexpr platform::Duration kHoldFrameLimit = std::chrono::seconds(4);
  static constexpr platform::Duration kPostConnectDelay = std::chrono::milliseconds(500);
  static constexpr platform::Duration kPingTimeout = std::chrono::milliseconds(1500);
  static constexpr platform::Duration kTitleInterval = std::chrono::milliseconds(250);
  static constexpr std::size_t kMaxHeldInputBytes = 65536;

  // The live connections: the terminal host's and the agent's exec socket.
  static BackendFactory defaultBackendFactory();
  static MachineBackendFactory defaultMachineBackendFactory();

  // A model that opens the given factories' connections (the app's services carry them; the fixture mode gives
  // its fake shell); without factories, or for a factory left empty, the live ones.
  // `platform` gives the clocks and timers (default: the process's own).
  static std::shared_ptr<TerminalViewModel> create(std::string sessionName,
                                                   const TerminalBackendFactories* factories = nullptr,
                                                   platform::AppContext platform = {});
  // An empty snapshot: no cells, cursor visible at 0,0, 80x24, black on white, full redraw.
  static TerminalScreenState blankScreenState();

  // ---- Observed state ----
  platform::Observed<TerminalScreenState> screenState{blankScreenState()};
  platform::Observed<bool> isConnected{false};
  platform::Observed<std::optional<std::string>> connectionError;
  platform::Observed<bool> sessionEnded{false};
  platform::Observed<bool> isReconnecting{false};
  platform::Observed<std::optional<std::string>> title;
  platform::Observed<bool> hasAttached{false};
  platform::Observed<std::optional<std::string>> uploadVMName;
  platform::Observed<std::int64_t> generation{0};
  platform::Observed<std::string> sessionName;
  platform::Observed<std::optional<std::string>> pendingInitialCommand;
  // The most urgent status that programs in the session report; written only when it changes.
  platform::Observed<std::optional<ProgramStatusRecord>> programStatus;
  ProgramStatusBoard statusBoard;
  TerminalTitleThrottle titleThrottle{kTitleInterval};

  // ---- Configuration ----
  std::optional<TerminalMachine> machine;
  const TerminalEndpoints* machineAPI = nullptr;
  std::optional<std::string> execTermID;
  std::function<void(const std::string&)> onExecAttached;
  MachineBackendFactory makeMachineBackend;
  BackendFactory makeBackend;
  SessionHooks hooks;
  double autoRetryMinimumAge = 3.0;

  // ---- Connection ----
  void connect(const std::string& vmName, AuthProvider auth);
  void start(std::shared_ptr<TerminalBackend> backend, const std::optional<std::string>& vmName);
  void disconnect();
  void tearDownConnection(bool keepScreen);
  void reconnect();
  void handleLiveness(const TerminalLiveness::Trigger& trigger) override;

  // ---- Screen and input ----
  void sendInput(const std::string& text);
  void paste(const std::string& text);
  void sendKeyEvent(TerminalKey key, TerminalKeyAction action, std::uint16_t mods, std::optional<std::string> text,
                    std::uint32_t unshiftedCodepoint);
  void scroll(int lines, int col, int row);
  void scrollToBottom();
  void resize(std::uint16_t cols, std::uint16_t rows, std::uint32_t cellWidthPx, std::uint32_t cellHeightPx);
  void drainOutput();
  void apply(TerminalDriver::OutputOutcome outcome, bool fromOutput);
  void updateTitle(std::optional<std::string> newTitle);
  // Applies one batch's program-status reports and prompt starts to the board, refreshes programStatus and hands
  // new attention-worthy records to the notify hook unless the session is being looked at.
  void applyStatusEvents(const std::vector<TerminalStatusEvent>& events);
  // The session is looked at: finished statuses go and the shown status follows.
  void markProgramStatusSeen();
  void updateSynchronizedOutputDeadline(std::optional<platform::ContinuousInstant> deadline);

  // ---- Inspection (tests, other screens) ----
  const std::shared_ptr<TerminalBackend>& connection() const { return connection_; }
  const std::shared_ptr<TerminalDriver>& driver() const { return driver_; }
  TerminalOutputBuffer& outputBuffer() { return *outputBuffer_; }
  bool wantsConnection() const { return wantsConnection_; }
  bool isLivenessCheckRunning() const { return livenessCheck_.isValid() && !livenessCheck_.isFinished(); }
  const std::vector<std::string>& heldInput() const { return heldInput_; }
  std::optional<TerminalGridSize> lastGrid() const { return lastGrid_; }
  std::optional<platform::ContinuousInstant> synchronizedOutputDeadline() const { return syncDeadline_; }
  std::optional<platform::Instant> connectedAt() const { return connectedAt_; }
  std::optional<platform::Instant> lastInboundAt() const { return lastInboundAt_; }

  // Removes control characters (Cc, Cf) and trims white space; empty gives none.
  static std::optional<std::string> cleanTitle(const std::string& raw);
  // Pasted text for a bracketed paste: without ESC and the C1 controls (as characters, so every other character
  // keeps all its bytes), so it cannot end the bracket or start a sequence.
  static std::string withoutEscapes(std::string_view text);

 private:
  TerminalViewModel(std::string name, platform::AppContext platform);

  void handleDisconnect(TerminalDisconnect reason, std::int64_t connectionGeneration);
  void handleAttached(const std::string& terminalID, const std::string& vmName);
  void sendText(const std::string& text);
  // Typed text, encoded keys and pastes leave in the order they were made: an input whose bytes the driver still
  // works out holds back everything made after it.
  void deliverInput(const std::string& text);
  std::uint64_t reserveInput(bool scrollAfter);
  void resolveInput(std::uint64_t id, std::optional<std::string> bytes);
  void flushInput();
  void publishTitle(const std::optional<std::string>& value);
  void applySnapshot(std::optional<TerminalScreenState> snapshot);
  bool isCurrent(std::int64_t g) const { return generation.peek() == g; }

  const platform::AppContext platform_;
  std::shared_ptr<TerminalDriver> driver_;
  std::shared_ptr<TerminalBackend> connection_;
  std::shared_ptr<TerminalOutputBuffer> outputBuffer_;
  // Set when the user's input went out: the first output after it (the echo, most of the time) is drained on the
  // next main-queue turn instead of after the flush interval, so a typed key shows at once; the output after it
  // is coalesced per flush interval as before.
  std::shared_ptr<std::atomic<bool>> echoExpected_ = std::make_shared<std::atomic<bool>>(false);
  AuthProvider uploadAuth_;
  std::optional<TerminalGridSize> lastGrid_;
  std::optional<platform::Instant> connectedAt_;
  std::optional<platform::Instant> lastInboundAt_;
  bool holdFrame_ = false;
  bool autoRetryAvailable_ = false;
  bool wantsConnection_ = false;
  platform::TaskHandle<> livenessCheck_;
  std::vector<std::string> heldInput_;
  struct QueuedInput {
    std::uint64_t id = 0;
    std::int64_t generation = 0;
    bool ready = false;
    std::optional<std::string> bytes;
    bool scrollAfter = false;
  };
  std::deque<QueuedInput> inputQueue_;
  std::uint64_t nextInputID_ = 1;
  std::size_t heldInputBytes_ = 0;
  platform::ScopedTimer synchronizedOutputTimer_;
  std::optional<platform::ContinuousInstant> syncDeadline_;
  platform::ScopedTimer titleTimer_;
};

// For the session directory's registry.
inline std::string terminalSessionName(const TerminalViewModel& model) { return model.sessionName.peek(); }
inline void markProgramStatusSeen(TerminalViewModel& model) { model.markProgramStatusSeen(); }

// The connections new terminal sessions open.
struct TerminalBackendFactories {
  TerminalViewModel::BackendFactory backend;
  TerminalViewModel::MachineBackendFactory machine;
};

}  // namespace orvek
