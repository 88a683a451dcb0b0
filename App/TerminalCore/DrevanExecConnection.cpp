#include "App/TerminalCore/DrevanExecConnection.h"

#include "App/TerminalCore/TerminalEndpoints.h"
#include "App/TerminalCore/PingRace.h"
#include "App/TerminalCore/TerminalLog.h"
#include "Platform/Logging.h"
#include "Platform/MainQueue.h"
#include "Platform/Net/UrlSession.h"
#include "Platform/Net/WebSocketTask.h"

namespace orvek {

namespace {

const platform::Logger& execLog() {
  static const platform::Logger log("terminal-exec-ws");
  return log;
}

bool isValidUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toUtf8() ==
         QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

class DrevanExecConnection::Delegate final : public platform::WebSocketTaskDelegate {
 public:
  explicit Delegate(std::weak_ptr<DrevanExecConnection> owner) : owner_(std::move(owner)) {}
  void bind(const platform::WebSocketTask* task) { task_ = task; }

  void didOpen(const std::string&) override {
    platform::postToMain([owner = owner_, task = task_] {
      if (auto self = owner.lock()) self->handleOpen(task);
    });
  }
  void didClose(int, const QByteArray&) override {
    platform::postToMain([owner = owner_, task = task_] {
      auto self = owner.lock();
      if (self && self->webSocketTask_ && self->webSocketTask_.get() == task) self->reportDisconnect();
    });
  }

 private:
  std::weak_ptr<DrevanExecConnection> owner_;
  const platform::WebSocketTask* task_ = nullptr;
};

std::vector<DrevanKit::URLQueryItem> DrevanExecConnection::execQueryItems(
    const TerminalMachine& machine, const std::optional<std::string>& terminalID) {
  if (terminalID && !terminalID->empty()) return {{"term_id", *terminalID}};
  return {
      {"cmd", std::string(kDefaultShellCommand)},
      {"cwd", machine.cwd.value_or("")},
      {"close_on_exit", std::string("true")},
      {"conversation_id", machine.conversationID},
  };
}

std::optional<platform::UrlRequest> DrevanExecConnection::makeRequest(const TerminalMachine& machine,
                                                                      const std::optional<std::string>& terminalID,
                                                                      const TerminalEndpoints* client) {
  if (!client) return std::nullopt;
  try {
    return client->execWebSocketRequest(machine.drevanURL, "/api/exec-ws", execQueryItems(machine, terminalID));
  } catch (const std::exception&) {
    platform::logCaughtFailure(terminalLog(), "exec socket request");
    return std::nullopt;
  }
}

std::string DrevanExecConnection::errorLine(std::string_view message) {
  std::string line = "\r\n";
  for (unsigned char c : message) {
    if (c < 0x20 || c == 0x7F) continue;  // an error text must not steer the terminal
    line.push_back(static_cast<char>(c));
  }
  // 8-bit controls (C1) written as UTF-8: U+0080..U+009F are "\xC2\x80".."\xC2\x9F".
  std::string clean;
  clean.reserve(line.size() + 2);
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (static_cast<unsigned char>(line[i]) == 0xC2 && i + 1 < line.size() &&
        static_cast<unsigned char>(line[i + 1]) >= 0x80 && static_cast<unsigned char>(line[i + 1]) <= 0x9F) {
      ++i;
      continue;
    }
    clean.push_back(line[i]);
  }
  clean += "\r\n";
  return clean;
}

std::shared_ptr<DrevanExecConnection> DrevanExecConnection::create(std::optional<platform::UrlRequest> request,
                                                                   std::optional<TerminalGrid> initialGrid) {
  return std::shared_ptr<DrevanExecConnection>(new DrevanExecConnection(std::move(request), initialGrid));
}

DrevanExecConnection::DrevanExecConnection(std::optional<platform::UrlRequest> request,
                                           std::optional<TerminalGrid> initialGrid)
    : request_(std::move(request)), initialGrid_(initialGrid) {}

DrevanExecConnection::~DrevanExecConnection() {
  if (webSocketTask_) webSocketTask_->cancel(1000, {});
}

void DrevanExecConnection::connect() {
  didReportDisconnect_ = false;
  shellExited_ = false;
  pendingInput_.rearmNotice();
  if (!request_) {
    platform::postToMain([self = shared_from_this()] { self->reportDisconnect(); });
    return;
  }
  urlSession_ = platform::UrlSession::create(platform::UrlSessionConfiguration::ephemeral());
  auto delegate = std::make_shared<Delegate>(weak_from_this());
  webSocketTask_ = urlSession_->webSocketTask(*request_, delegate);
  delegate->bind(webSocketTask_.get());
  webSocketTask_->resume();
  receiveNext();
}

void DrevanExecConnection::receiveNext() {
  if (!webSocketTask_) return;
  std::weak_ptr<DrevanExecConnection> weak = weak_from_this();
  auto task = webSocketTask_;
  task->receive([weak, task](platform::WebSocketTask::ReceiveResult result) {
    if (weak.expired()) return;
    if (std::holds_alternative<platform::UrlError>(result)) {
      platform::postToMain([weak, task] {
        auto self = weak.lock();
        if (self && self->webSocketTask_ == task) self->reportDisconnect();
      });
      return;
    }
    auto message = std::get<platform::WebSocketMessage>(std::move(result));
    TerminalFrames::decodeExecutor().dispatch([weak, task, message = std::move(message)] {
      auto event = TerminalFrames::decodeExecEvent(
          std::string_view(message.data.constData(), static_cast<std::size_t>(message.data.size())));
      platform::postToMain([weak, task, event = std::move(event)]() mutable {
        auto self = weak.lock();
        if (!self || self->webSocketTask_ != task) return;
        if (event) self->handleEvent(std::move(*event));
        if (self->webSocketTask_ == task) self->receiveNext();
      });
    });
  });
}

void DrevanExecConnection::handleEvent(TerminalFrames::ExecEvent&& event) {
  if (auto* output = std::get_if<TerminalFrames::ExecOutput>(&event)) {
    if (onOutput_) {
      auto handler = onOutput_;
      handler(std::move(output->bytes));
    }
  } else if (auto* attached = std::get_if<TerminalFrames::ExecAttached>(&event)) {
    if (onAttached_) {
      auto handler = onAttached_;
      handler(attached->terminalID);
    }
  } else if (auto* error = std::get_if<TerminalFrames::ExecError>(&event)) {
    execLog().error("exec-ws error: " + error->message);
    if (onOutput_) {
      auto handler = onOutput_;
      handler(errorLine(error->message));
    }
  } else {
    shellExited_ = true;
  }
}

void DrevanExecConnection::handleOpen(const platform::WebSocketTask* task) {
  if (!webSocketTask_ || webSocketTask_.get() != task) return;
  isOpen_ = true;
  const TerminalGrid size = pendingResize_ ? *pendingResize_ : initialGrid_.value_or(TerminalGrid{80, 24});
  sendText(TerminalFrames::sizeFrame("init", size.cols, size.rows));
  for (auto& text : pendingInput_.takeAll()) send(text);
}

void DrevanExecConnection::sendText(std::string text) {
  if (!webSocketTask_) return;
  webSocketTask_->send(platform::WebSocketMessage::text(text));
}

void DrevanExecConnection::send(const std::string& text) {
  if (isOpen_) {
    auto frame = TerminalFrames::inputFrame(text);
    if (webSocketTask_ && isValidUtf8(frame)) sendText(std::move(frame));
    return;
  }
  if (pendingInput_.push(text)) {
    // The oldest queued input did not make it: the terminal says so.
    TerminalFrames::postDroppedInputNotice(weak_from_this(), [](const DrevanExecConnection& c) { return c.onOutput_; });
  }
}

void DrevanExecConnection::resize(std::uint16_t cols, std::uint16_t rows) {
  pendingResize_ = TerminalGrid{cols, rows};
  if (isOpen_ && webSocketTask_) sendText(TerminalFrames::sizeFrame("resize", cols, rows));
}

void DrevanExecConnection::close() {
  onOutput_ = nullptr;
  onDisconnect_ = nullptr;
  onAttached_ = nullptr;
  isOpen_ = false;
  pendingInput_.clear();
  TerminalFrames::closeSocket(webSocketTask_, urlSession_);
}

void DrevanExecConnection::reportDisconnect() {
  if (didReportDisconnect_) return;
  didReportDisconnect_ = true;
  isOpen_ = false;
  if (onDisconnect_) {
    auto handler = onDisconnect_;
    handler(shellExited_ ? TerminalDisconnect::shellExited : TerminalDisconnect::failure);
  }
}

QCoro::Task<bool> DrevanExecConnection::ping(platform::Duration timeout) {
  if (!webSocketTask_ || !isOpen_) co_return !didReportDisconnect_;
  co_return co_await PingRace::race(webSocketTask_, timeout);
}

}  // namespace orvek
