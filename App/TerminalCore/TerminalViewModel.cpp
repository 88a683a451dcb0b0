/*
 * Runs one terminal session: it links a backend to a terminal driver and publishes the screen,
 * title and program status as observed values. Backend output gathers in a buffer, passes through
 * the driver and returns as an outcome that apply() spreads over those values. Input goes the
 * other way through a queue that keeps typing order while the driver encodes keys or prepares
 * pastes. The generation number, raised by each teardown, ties asynchronous work to its
 * connection, so results that return under a newer number are dropped. Connections are started on
 * the main thread.
 */
#include "App/TerminalCore/TerminalViewModel.h"

#include "AppCore/BracketedPasteEncoder.h"
#include "App/TerminalCore/TerminalConnection.h"
#include "Platform/MainQueue.h"

#include <QtCore/QString>

#include <algorithm>
#include <string_view>
#include <utility>

namespace orvek {

namespace {

// Malformed bytes turn into replacement characters on the way through QString, so the text
// converted back differs from the input and is refused. Good input is returned byte for byte.
std::optional<std::string> validUtf8(const std::string& bytes) {
  const QString text = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
  if (text.toUtf8() != QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()))) return std::nullopt;
  return bytes;
}

}  // namespace

TerminalViewModel::BackendFactory TerminalViewModel::defaultBackendFactory() {
  return [](const std::string& vmName, const std::string& session, AuthProvider auth, std::optional<TerminalGrid> grid) {
    return std::shared_ptr<TerminalBackend>(TerminalConnection::create(vmName, session, std::move(auth), grid));
  };
}

TerminalViewModel::MachineBackendFactory TerminalViewModel::defaultMachineBackendFactory() {
  return [](const TerminalMachine& machine, const std::optional<std::string>& termID, const TerminalEndpoints* client,
            std::optional<TerminalGrid> grid) {
    return std::shared_ptr<TerminalBackend>(
        DrevanExecConnection::create(DrevanExecConnection::makeRequest(machine, termID, client), grid));
  };
}

TerminalScreenState TerminalViewModel::blankScreenState() { return TerminalDriver::initialScreenState(); }

std::shared_ptr<TerminalViewModel> TerminalViewModel::create(std::string name,
                                                             const TerminalBackendFactories* factories,
                                                             platform::AppContext platform) {
  std::shared_ptr<TerminalViewModel> model(new TerminalViewModel(std::move(name), std::move(platform)));
  // The constructor has already set the default factories, so a caller can replace just one of
  // them.
  if (factories && factories->backend) model->makeBackend = factories->backend;
  if (factories && factories->machine) model->makeMachineBackend = factories->machine;
  return model;
}

TerminalViewModel::TerminalViewModel(std::string name, platform::AppContext platform)
    : sessionName(std::move(name)),
      makeMachineBackend(defaultMachineBackendFactory()),
      makeBackend(defaultBackendFactory()),
      platform_(std::move(platform)),
      driver_(std::make_shared<TerminalDriver>(nullptr, platform_)),
      outputBuffer_(std::make_shared<TerminalOutputBuffer>(std::chrono::milliseconds(16), TerminalOutputBuffer::WarningSink{},
                                                           platform_)) {}

// Drops control and format characters, then trims: a zero-width space, "vim" and a trailing blank
// give "vim". A title with nothing left gives none, the same value as a cleared title.
std::optional<std::string> TerminalViewModel::cleanTitle(const std::string& raw) {
  const QString text = QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()));
  QString kept;
  kept.reserve(text.size());
  for (auto it = text.cbegin(); it != text.cend(); ++it) {
    char32_t c = it->unicode();
    // A character outside the basic plane is two units whose category is known only for the pair,
    // so both are kept or dropped together.
    if (it->isHighSurrogate() && it + 1 != text.cend() && (it + 1)->isLowSurrogate()) {
      c = QChar::surrogateToUcs4(*it, *(it + 1));
      const auto category = QChar::category(c);
      if (category != QChar::Other_Control && category != QChar::Other_Format) {
        kept.append(*it);
        kept.append(*(it + 1));
      }
      ++it;
      continue;
    }
    const auto category = QChar::category(c);
    if (category == QChar::Other_Control || category == QChar::Other_Format) continue;
    kept.append(*it);
  }
  kept = kept.trimmed();
  if (kept.isEmpty()) return std::nullopt;
  return kept.toStdString();
}

namespace {

// Length of the well-formed UTF-8 sequence at `at` together with the code point it encodes; none when the bytes
// there are not one (a stray continuation byte, a cut sequence, an overlong form, a surrogate, beyond U+10FFFF).
std::optional<std::pair<std::size_t, char32_t>> pastedUtf8SequenceAt(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 0;
  char32_t point = 0;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the first continuation byte
  if (lead < 0x80) return std::pair<std::size_t, char32_t>{1, lead};
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    point = lead & 0x0F;
    // These limits on the second byte shut out forms that the lead byte alone would let through:
    // E0 80 would start an overlong form, and ED A0 a surrogate.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    point = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return std::nullopt;
  }
  // The caller passes a position inside the text, so the subtraction cannot wrap.
  if (text.size() - at < length) return std::nullopt;
  for (std::size_t k = 1; k < length; ++k) {
    const auto byte = static_cast<unsigned char>(text[at + k]);
    if (byte < (k == 1 ? low : 0x80) || byte > (k == 1 ? high : 0xBF)) return std::nullopt;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, the euro
    // sign.
    point = (point << 6) | (byte & 0x3F);
  }
  return std::pair<std::size_t, char32_t>{length, point};
}

}  // namespace

// Filters by character, not by byte, because bytes of the C1 range also occur inside ordinary
// characters: C3 9B is a letter and stays, while C2 9B encodes the control U+009B and goes. Of ESC
// followed by "[31m", the "[31m" remains as plain text.
std::string TerminalViewModel::withoutEscapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto sequence = pastedUtf8SequenceAt(text, i);
    if (!sequence) {
      // A byte outside any character: one in the C1 range could still act as a control on a terminal that reads
      // 8-bit controls, so it goes; any other is left for the UTF-8 check, which refuses the paste.
      const auto byte = static_cast<unsigned char>(text[i]);
      if (byte < 0x80 || byte > 0x9F) out.push_back(text[i]);
      ++i;
      continue;
    }
    const auto [length, point] = *sequence;
    // ESC and the C1 controls (CSI, OSC, ST, ...) could end the bracket or start a sequence.
    if (point != 0x1B && !(point >= 0x80 && point <= 0x9F)) out.append(text.substr(i, length));
    i += length;
  }
  return out;
}

// ---- Connection ----

void TerminalViewModel::connect(const std::string& vmName, AuthProvider auth) {
  uploadVMName.set(vmName);
  // Kept for reconnect(), and copied before the provider is moved into the backend factory below.
  uploadAuth_ = auth;
  std::optional<TerminalGrid> grid;
  // A backend made after the view was laid out starts with the last known size instead of a
  // default one.
  if (lastGrid_) grid = TerminalGrid{lastGrid_->cols, lastGrid_->rows};
  std::shared_ptr<TerminalBackend> backend;
  if (machine) {
    backend = makeMachineBackend(*machine, execTermID, machineAPI, grid);
    if (auto* attaching = dynamic_cast<TerminalAttachingBackend*>(backend.get())) {
      // The backend is owned by this model, so its callback holds the model weakly to avoid a
      // cycle.
      std::weak_ptr<TerminalViewModel> weak = weak_from_this();
      attaching->setOnAttached([weak, vmName](std::string id) {
        if (auto self = weak.lock()) self->handleAttached(id, vmName);
      });
    }
  } else {
    backend = makeBackend(vmName, sessionName.peek(), std::move(auth), grid);
  }
  start(std::move(backend), vmName);
}

void TerminalViewModel::start(std::shared_ptr<TerminalBackend> backend, const std::optional<std::string>& vmName) {
  platform::assertMainThread();
  // Read before the flags are reset below. A session that has shown output and has not ended keeps
  // its last frame on screen while the new connection comes up; otherwise the screen goes blank.
  const bool keep = hasAttached.peek() && !sessionEnded.peek();
  tearDownConnection(keep);
  isReconnecting.set(keep);
  holdFrame_ = keep;
  if (vmName) {
    uploadVMName.set(*vmName);
    if (hooks.registerSession) hooks.registerSession(*this, *vmName);
    if (hooks.liveness) hooks.liveness->registerTarget(shared_from_this());
  }
  connectionError.set(std::nullopt);
  sessionEnded.set(false);
  wantsConnection_ = true;
  connectedAt_ = platform_.nowWall();
  lastInboundAt_.reset();
  echoExpected_->store(false);

  // Must be read after the teardown, which raises the number and replaces the driver. Values taken
  // earlier would make all callbacks of this connection look outdated.
  const std::int64_t g = generation.peek();
  auto driver = driver_;
  auto buffer = outputBuffer_;
  std::weak_ptr<TerminalViewModel> weak = weak_from_this();
  auto echoExpected = echoExpected_;
  // The callback holds the buffer and the flag themselves and reaches the model only through the
  // weak pointer, so a late chunk does not need the model to be alive.
  backend->setOnOutput([buffer, weak, g, echoExpected](std::string chunk) {
    buffer->append(chunk, [weak, g] {
      auto self = weak.lock();
      if (self && self->isCurrent(g)) self->drainOutput();
    });
    // The first chunk after typed input is probably its echo, so it is drained on the next
    // main-queue turn instead of waiting for the buffer's own notice. The exchange clears the
    // flag, so later chunks are batched again. If both drains run, the second finds nothing to
    // take and returns.
    if (echoExpected->exchange(false)) {
      platform::postToMain([weak, g] {
        auto self = weak.lock();
        if (self && self->isCurrent(g)) self->drainOutput();
      });
    }
  });
  backend->setOnDisconnect([weak, g](TerminalDisconnect reason) {
    // Never inside a backend call: handle it on a main-queue turn of its own.
    platform::postToMain([weak, g, reason] {
      if (auto self = weak.lock()) self->handleDisconnect(reason, g);
    });
  });
  // The callbacks are set before this call so that output or a disconnect arriving at once is not
  // missed.
  backend->connect();
  connection_ = backend;
  isConnected.set(true);

  // The teardown made a new driver that does not know the grid yet, so the last size is given to
  // both it and the new backend.
  if (lastGrid_) resize(lastGrid_->cols, lastGrid_->rows, lastGrid_->cellWidthPx, lastGrid_->cellHeightPx);

  // The old frame is held until the first output arrives. This limit releases it for a connection
  // that stays silent, so that the reconnecting state does not last forever.
  if (keep) {
    platform::postToMainAfter(kHoldFrameLimit, [weak, g] {
      auto self = weak.lock();
      if (self && self->isCurrent(g) && self->holdFrame_) {
        self->holdFrame_ = false;
        self->isReconnecting.set(false);
      }
    });
  }
  platform::postToMainAfter(kPostConnectDelay, [weak, g, driver, backend] {
    auto self = weak.lock();
    if (!self || !self->isCurrent(g)) return;
    platform::TaskHandle<>::start([weak, g, driver, backend]() -> QCoro::Task<> {
      const auto size = co_await driver->gridSize();
      auto self = weak.lock();
      if (!self || !self->isCurrent(g)) co_return;
      backend->resize(size.first, size.second);
      const auto command = self->pendingInitialCommand.peek();
      if (command && !command->empty()) {
        // Cleared before it is sent, so a later reconnect does not type the command a second time.
        // It goes out after the resize, so the program starts with the right grid.
        self->pendingInitialCommand.set(std::nullopt);
        backend->send(*command + "\n");
      }
    });
  });
}

void TerminalViewModel::tearDownConnection(bool keepScreen) {
  // Raised first, so tasks still waiting on the old driver or backend find themselves outdated
  // when they resume. Steps further down may then replace shared state without those results
  // overwriting it.
  generation.set(generation.peek() + 1);
  synchronizedOutputTimer_.reset();
  syncDeadline_.reset();
  if (livenessCheck_.isValid()) {
    livenessCheck_.cancel();
    livenessCheck_ = {};
  }
  autoRetryAvailable_ = false;
  outputBuffer_->reset();
  if (connection_) {
    connection_->close();
    connection_.reset();
  }
  isConnected.set(false);
  if (!keepScreen) screenState.setAlways(blankScreenState());
  // Tasks that captured the old driver finish on it, while the next connection parses its output
  // from a fresh state.
  driver_ = std::make_shared<TerminalDriver>(nullptr, platform_);
}

void TerminalViewModel::disconnect() {
  tearDownConnection(false);
  // Without this, liveness triggers could bring the connection back and deliverInput() would go on
  // holding keys for it.
  wantsConnection_ = false;
  isReconnecting.set(false);
  holdFrame_ = false;
  heldInput_.clear();
  heldInputBytes_ = 0;
}

void TerminalViewModel::reconnect() {
  const auto vmName = uploadVMName.peek();
  if (!vmName) return;
  // Taken out first and sent straight to the new backend afterwards. That places the held keys
  // ahead of anything typed later and of the initial command, which waits for its delay.
  auto held = std::move(heldInput_);
  heldInput_.clear();
  heldInputBytes_ = 0;
  connect(*vmName, uploadAuth_);
  for (const auto& text : held) {
    if (connection_) connection_->send(text);
  }
}

void TerminalViewModel::handleAttached(const std::string& terminalID, const std::string& vmName) {
  // A repeated report of the same id changes nothing. A new id renames the session, so it is
  // registered again under that name, and it is kept so that the next connect() asks for the same
  // terminal.
  if (execTermID && *execTermID == terminalID) return;
  execTermID = terminalID;
  sessionName.set(terminalID);
  if (hooks.registerSession) hooks.registerSession(*this, vmName);
  if (onExecAttached) onExecAttached(terminalID);
}

void TerminalViewModel::handleDisconnect(TerminalDisconnect reason, std::int64_t g) {
  if (!isCurrent(g)) return;
  // A silent retry needs output received on this connection and a minimum age. The teardown clears
  // the permission and new output grants it again, so a host that accepts and fails at once leads
  // to the error message and not to a loop.
  if (reason == TerminalDisconnect::failure && autoRetryAvailable_ && uploadVMName.peek() && connectedAt_ &&
      platform_.nowWall().timeIntervalSince(*connectedAt_) >= autoRetryMinimumAge) {
    autoRetryAvailable_ = false;
    reconnect();
    return;
  }
  isConnected.set(false);
  isReconnecting.set(false);
  if (reason == TerminalDisconnect::failure) connectionError.set(std::string(kDisconnectedMessage));
  if (reason == TerminalDisconnect::shellExited) {
    sessionEnded.set(true);
    // Nothing in the session is still running: only finished statuses stay.
    statusBoard.dropUnfinished();
    programStatus.set(statusBoard.current());
    if (hooks.shellExited) hooks.shellExited(*this);
  }
}

void TerminalViewModel::handleLiveness(const TerminalLiveness::Trigger& trigger) {
  if (!wantsConnection_) return;
  // The decision uses only this copy of the state, so the switch below is the one place that acts
  // on it. A ping that is already running is left to finish instead of starting a second.
  TerminalLiveness::State state{isConnected.peek(), sessionEnded.peek(), connectionError.peek().has_value(),
                                connectedAt_, lastInboundAt_};
  switch (TerminalLiveness::decide(trigger, state, platform_.nowWall())) {
    case TerminalLiveness::Action::none: return;
    case TerminalLiveness::Action::reconnect: reconnect(); return;
    case TerminalLiveness::Action::ping: break;
  }
  if (isLivenessCheckRunning() || !connection_) return;
  auto backend = connection_;
  const std::int64_t g = generation.peek();
  std::weak_ptr<TerminalViewModel> weak = weak_from_this();
  livenessCheck_ = platform::TaskHandle<>::start([weak, backend, g]() -> QCoro::Task<> {
    const bool alive = co_await backend->ping(kPingTimeout);
    auto self = weak.lock();
    if (!self || !self->isCurrent(g)) co_return;
    // Cleared before either branch. Otherwise input typed after the answer would still be held,
    // and the teardown inside reconnect() would cancel the very task that is running here.
    self->livenessCheck_ = {};
    if (alive) {
      auto held = std::move(self->heldInput_);
      self->heldInput_.clear();
      self->heldInputBytes_ = 0;
      for (const auto& text : held) backend->send(text);
    } else {
      self->reconnect();
    }
  });
}

// ---- Screen and input ----

void TerminalViewModel::sendText(const std::string& text) {
  if (connection_) connection_->send(text);
}

void TerminalViewModel::sendInput(const std::string& text) {
  // With nothing waiting, text goes out directly. Otherwise it joins the end of the queue, so it
  // cannot overtake a key or paste that the driver is still working on.
  if (inputQueue_.empty()) {
    deliverInput(text);
    return;
  }
  inputQueue_.push_back(QueuedInput{nextInputID_++, generation.peek(), true, text, false});
  flushInput();
}

// Takes a place in the input order before the bytes are known. The place must be resolved later,
// with none if there is nothing to send, because an unresolved entry at the front holds back
// everything behind it. For example, a key in slot 1 and text "a" in slot 2 both leave once slot 1
// is resolved.
std::uint64_t TerminalViewModel::reserveInput(bool scrollAfter) {
  const std::uint64_t id = nextInputID_++;
  inputQueue_.push_back(QueuedInput{id, generation.peek(), false, std::nullopt, scrollAfter});
  return id;
}

void TerminalViewModel::resolveInput(std::uint64_t id, std::optional<std::string> bytes) {
  for (auto& entry : inputQueue_) {
    if (entry.id != id) continue;
    entry.ready = true;
    entry.bytes = std::move(bytes);
    break;
  }
  flushInput();
}

void TerminalViewModel::flushInput() {
  while (!inputQueue_.empty() && inputQueue_.front().ready) {
    QueuedInput entry = std::move(inputQueue_.front());
    inputQueue_.pop_front();
    // Input made for a connection that has since been torn down goes nowhere.
    if (entry.generation != generation.peek() || !entry.bytes) continue;
    deliverInput(*entry.bytes);
    if (entry.scrollAfter) scrollToBottom();
  }
}

void TerminalViewModel::deliverInput(const std::string& text) {
  // Typing while the link is tested, or while a wanted connection is lost, is held and delivered in order by the
  // ping's answer or the reconnect, instead of vanishing into a dead socket.
  const bool lost = !isConnected.peek() && wantsConnection_ && !sessionEnded.peek();
  if (livenessCheck_.isValid() || lost) {
    heldInputBytes_ += text.size();
    heldInput_.push_back(text);
    // The oldest input goes first when the limit is passed. A text that is larger than the limit
    // by itself is dropped as well, which leaves the list empty.
    while (heldInputBytes_ > kMaxHeldInputBytes && !heldInput_.empty()) {
      heldInputBytes_ -= heldInput_.front().size();
      heldInput_.erase(heldInput_.begin());
    }
    return;
  }
  // Set before sending, because the echo may arrive as soon as the text is out.
  if (connection_) echoExpected_->store(true);
  sendText(text);
}

// While a frame is held, snapshots are ignored, so a nearly empty screen from the new driver does
// not replace the old picture.
void TerminalViewModel::applySnapshot(std::optional<TerminalScreenState> snapshot) {
  if (snapshot && !holdFrame_) screenState.setAlways(std::move(*snapshot));
}

void TerminalViewModel::paste(const std::string& text) {
  auto driver = driver_;
  const std::int64_t g = generation.peek();
  std::weak_ptr<TerminalViewModel> weak = weak_from_this();
  // The paste keeps its place among the keys typed around it while the driver answers.
  const std::uint64_t slot = reserveInput(true);
  platform::TaskHandle<>::start([weak, driver, g, text, slot]() -> QCoro::Task<> {
    const bool bracketed = co_await driver->isBracketedPasteEnabled();
    auto self = weak.lock();
    if (!self) co_return;
    std::optional<std::string> valid;
    if (self->isCurrent(g)) {
      // Pasted text must not be able to end the bracket early or carry control sequences into the paste.
      const std::string bytes =
          bracketed ? BracketedPasteEncoder::wrap(TerminalViewModel::withoutEscapes(text)) : text;
      valid = validUtf8(bytes);
    }
    // The slot is resolved even when the connection has changed or the text is not valid UTF-8. It
    // then carries none, which lets the input behind it move on.
    self->resolveInput(slot, std::move(valid));
  });
}

void TerminalViewModel::sendKeyEvent(TerminalKey key, TerminalKeyAction action, std::uint16_t mods,
                                     std::optional<std::string> text, std::uint32_t unshiftedCodepoint) {
  auto driver = driver_;
  const std::int64_t g = generation.peek();
  std::weak_ptr<TerminalViewModel> weak = weak_from_this();
  // The encoded key keeps its place among the text typed around it while the driver encodes it.
  const std::uint64_t slot = reserveInput(true);
  platform::TaskHandle<>::start(
      [weak, driver, g, key, action, mods, text, unshiftedCodepoint, slot]() -> QCoro::Task<> {
        auto encoded = co_await driver->encodeKey(key, action, mods, text, unshiftedCodepoint);
        auto self = weak.lock();
        if (!self) co_return;
        // An encoding made for an earlier connection is discarded, but its slot still has to be
        // released below.
        if (!self->isCurrent(g)) encoded.reset();
        self->resolveInput(slot, std::move(encoded));
      });
}

void TerminalViewModel::scroll(int lines, int col, int row) {
  if (lines == 0) return;
  auto driver = driver_;
  const std::int64_t g = generation.peek();
  std::weak_ptr<TerminalViewModel> weak = weak_from_this();
  platform::TaskHandle<>::start([weak, driver, g, lines, col, row]() -> QCoro::Task<> {
    auto outcome = co_await driver->scroll(lines, col, row);
    auto self = weak.lock();
    if (!self || !self->isCurrent(g)) co_return;
    self->applySnapshot(std::move(outcome.snapshot));
    if (outcome.ptyBytes) {
      // Bytes that the driver wants sent for a scroll count as input, so they queue behind keys
      // that are still being encoded.
      if (auto valid = validUtf8(*outcome.ptyBytes)) self->sendInput(*valid);
    }
  });
}

void TerminalViewModel::scrollToBottom() {
  auto driver = driver_;
  const std::int64_t g = generation.peek();
  std::weak_ptr<TerminalViewModel> weak = weak_from_this();
  platform::TaskHandle<>::start([weak, driver, g]() -> QCoro::Task<> {
    auto snapshot = co_await driver->scrollToBottom();
    auto self = weak.lock();
    if (!self || !self->isCurrent(g)) co_return;
    self->applySnapshot(std::move(snapshot));
  });
}

void TerminalViewModel::resize(std::uint16_t cols, std::uint16_t rows, std::uint32_t cellWidthPx,
                               std::uint32_t cellHeightPx) {
  // Stored even without a connection, so that a later connect() and start() can use it.
  lastGrid_ = TerminalGridSize{cols, rows, cellWidthPx, cellHeightPx};
  if (connection_) connection_->resize(cols, rows);
  auto driver = driver_;
  const std::int64_t g = generation.peek();
  std::weak_ptr<TerminalViewModel> weak = weak_from_this();
  platform::TaskHandle<>::start([weak, driver, g, cols, rows, cellWidthPx, cellHeightPx]() -> QCoro::Task<> {
    auto outcome = co_await driver->resize(cols, rows, cellWidthPx, cellHeightPx);
    auto self = weak.lock();
    if (!self || !self->isCurrent(g)) co_return;
    // Passing false keeps the held frame: a resize outcome is no sign that the new connection has
    // produced anything.
    self->apply(std::move(outcome), false);
  });
}

void TerminalViewModel::drainOutput() {
  std::string bytes = outputBuffer_->takeAll();
  if (bytes.empty()) return;
  // From the first bytes on, a restart may keep the screen. The arrival time feeds the liveness
  // decision, and the flag below allows one silent retry.
  hasAttached.set(true);
  lastInboundAt_ = platform_.nowWall();
  autoRetryAvailable_ = true;
  auto driver = driver_;
  const std::int64_t g = generation.peek();
  std::weak_ptr<TerminalViewModel> weak = weak_from_this();
  platform::TaskHandle<>::start([weak, driver, g, bytes = std::move(bytes)]() -> QCoro::Task<> {
    auto outcome = co_await driver->processOutput(bytes);
    auto self = weak.lock();
    if (!self || !self->isCurrent(g)) co_return;
    self->apply(std::move(outcome), true);
  });
}

void TerminalViewModel::apply(TerminalDriver::OutputOutcome outcome, bool fromOutput) {
  // The hold must end before the snapshot is applied further down, or the first frame of the new
  // connection would be ignored.
  if (fromOutput && holdFrame_) {
    holdFrame_ = false;
    isReconnecting.set(false);
  }
  if (!outcome.ptyBytes.empty() && connection_) {
    // Answers to terminal queries go straight to the program, also while a liveness ping runs.
    if (auto valid = validUtf8(outcome.ptyBytes)) connection_->send(*valid);
  }
  applySnapshot(std::move(outcome.snapshot));
  if (outcome.title) updateTitle(cleanTitle(*outcome.title));
  if (!outcome.statusEvents.empty()) applyStatusEvents(outcome.statusEvents);
  updateSynchronizedOutputDeadline(outcome.synchronizedOutputDeadline);
}

void TerminalViewModel::publishTitle(const std::optional<std::string>& value) { title.set(value); }

void TerminalViewModel::updateTitle(std::optional<std::string> newTitle) {
  auto& scheduler = platform_.scheduler();
  auto decision = titleThrottle.submit(std::move(newTitle), scheduler.now());
  switch (decision.kind) {
    case TerminalTitleThrottle::Decision::Kind::publish:
      publishTitle(decision.title);
      return;
    case TerminalTitleThrottle::Decision::Kind::wait:
      return;
    case TerminalTitleThrottle::Decision::Kind::schedule:
      break;
  }
  // The timer follows the throttle and not the generation, so a title that is waiting still shows
  // after a reconnect.
  std::weak_ptr<TerminalViewModel> weak = weak_from_this();
  titleTimer_ = scheduler.scheduleAt(decision.callbackAt, platform::mainExecutor(), [weak] {
    auto self = weak.lock();
    if (!self) return;
    // The outer optional says whether a title was waiting and the inner one may be none, in which
    // case the shown title is cleared.
    if (auto pending = self->titleThrottle.takePending(self->platform_.now())) {
      self->publishTitle(*pending);
    }
  });
}

void TerminalViewModel::applyStatusEvents(const std::vector<TerminalStatusEvent>& events) {
  std::vector<ProgramStatusRecord> notable;
  for (const auto& event : events) {
    if (event.kind == TerminalStatusEvent::Kind::report) {
      if (auto record = statusBoard.apply(event.report)) notable.push_back(std::move(*record));
    } else {
      statusBoard.dropUnfinished();
    }
  }
  const auto vmName = uploadVMName.peek();
  // The check comes after the events are applied, so a program that finishes in front of the user
  // leaves no finished status and sends no notification.
  const bool viewed = vmName && hooks.isViewed && hooks.isViewed(*this, *vmName);
  if (viewed) statusBoard.clearFinished();
  programStatus.set(statusBoard.current());
  if (viewed || !vmName || notable.empty() || !hooks.notify) return;
  // The most urgent record comes first; the stable sort leaves records of equal urgency in the
  // order they were reported.
  std::stable_sort(notable.begin(), notable.end(), [](const ProgramStatusRecord& a, const ProgramStatusRecord& b) {
    return urgency(a.state) > urgency(b.state);
  });
  hooks.notify(*this, notable, *vmName);
}

void TerminalViewModel::markProgramStatusSeen() {
  statusBoard.clearFinished();
  programStatus.set(statusBoard.current());
}

void TerminalViewModel::updateSynchronizedOutputDeadline(std::optional<platform::ContinuousInstant> deadline) {
  // Each outcome reports the deadline again, so an unchanged one keeps its timer. A new one
  // replaces the timer, and none cancels it.
  if (deadline == syncDeadline_) return;
  synchronizedOutputTimer_.reset();
  syncDeadline_ = deadline;
  if (!deadline) return;
  auto driver = driver_;
  const std::int64_t g = generation.peek();
  const auto at = *deadline;
  std::weak_ptr<TerminalViewModel> weak = weak_from_this();
  synchronizedOutputTimer_ = platform_.scheduler().scheduleAt(at, platform::mainExecutor(), [weak, driver, g, at,
                                                                                            clock = platform_] {
    platform::TaskHandle<>::start([weak, driver, g, at, clock]() -> QCoro::Task<> {
      const auto now = clock.now();
      auto snapshot = co_await driver->expireSynchronizedOutput(at, now);
      auto self = weak.lock();
      // Output handled during the wait may have set another deadline, and the result for the old
      // one must not clear it.
      if (!self || !self->isCurrent(g) || self->syncDeadline_ != at) co_return;
      self->syncDeadline_.reset();
      if (snapshot) self->screenState.setAlways(std::move(*snapshot));
    });
  });
}

}  // namespace orvek
