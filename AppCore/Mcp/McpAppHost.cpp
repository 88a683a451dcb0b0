/*
 * Handles a page's notifications on the spot and runs its requests as tasks, each ending in at
 * most one response through effects_.send. The two ends meet in pending_: receive() adds the
 * request's id, finish() answers only while the id is still there, and a cancel notice or close()
 * removes it. handleRequest() picks the effect for a method and refuses by throwing RPCError,
 * which the task turns into an error response. hostContextChanged() and teardown() stay silent
 * until the page has sent its initialized notification.
 */
#include "AppCore/Mcp/McpAppHost.h"

#include "AppCore/Mcp/McpAppText.h"
#include "Platform/Cancellation.h"
#include "Platform/ErrorText.h"

namespace orvek {

namespace {

McpJSON emptyObject() { return McpJSON(McpJSON::Object{}); }
// A refusal by the user or the app travels as a normal result with isError set, not as a JSON-RPC
// error.
McpJSON declined() { return McpJSON::object({{"isError", true}}); }

McpJSON resultResponse(const McpJSON& id, McpJSON result) {
  return McpJSON::object({{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
}

McpJSON errorResponse(const McpJSON& id, int code, const std::string& message) {
  return McpJSON::object(
      {{"jsonrpc", "2.0"}, {"id", id}, {"error", McpJSON::object({{"code", code}, {"message", message}})}});
}

QCoro::Task<McpJSON> ready(McpJSON value) { co_return value; }

const std::string* stringMember(const McpJSON& params, std::string_view key) {
  const McpJSON* v = params[key];
  return v != nullptr ? v->stringValue() : nullptr;
}

}  // namespace

std::optional<McpAppHost::DisplayMode> McpAppHost::displayMode(std::string_view text) {
  if (text == "inline") return DisplayMode::inlineMode;
  if (text == "fullscreen") return DisplayMode::fullscreen;
  return std::nullopt;
}

McpAppHost::McpAppHost(Options options, Effects effects)
    : options_(std::move(options)), effects_(std::move(effects)) {}

void McpAppHost::receive(const McpJSON& message) {
  if (closed_) return;
  const auto* object = message.objectValue();
  if (object == nullptr || object->empty()) return;
  const auto* version = stringMember(message, "jsonrpc");
  if (version == nullptr || *version != "2.0") return;
  const auto* methodText = stringMember(message, "method");
  if (methodText == nullptr) return;
  std::string method = *methodText;
  const McpJSON* paramsMember = message["params"];
  // Missing params, or params that are not an object, become an empty object, so handlers can look
  // up members without checking first.
  McpJSON params = paramsMember != nullptr && paramsMember->isObject() ? *paramsMember : emptyObject();
  const McpJSON* idMember = message["id"];
  if (idMember == nullptr || idMember->isNull()) {
    handleNotification(method, params);
    return;
  }
  // JSON-RPC ids are strings or numbers; a page that sends anything else gets no answer.
  if (!idMember->isString() && !idMember->isNumber()) return;
  McpJSON id = *idMember;
  // An id that is already pending gets past the limit because it does not make the set larger.
  // Both tasks then run, but the first to finish removes the id and the other's answer is dropped.
  if (pending_.size() >= kMaxPending && pending_.count(id) == 0) {
    if (effects_.send) effects_.send(errorResponse(id, -32000, "Too many requests."));
    return;
  }
  pending_.insert(id);
  const auto scope = tasks_.ref();
  // Coroutine bodies here build no braced lists: every message is made by the plain helpers above.
  tasks_.start([this, scope, id, method = std::move(method), params = std::move(params)]() -> QCoro::Task<> {
    McpJSON response;
    try {
      // handleRequest() may throw during the call itself or later from the awaited task; both land
      // in the handlers below.
      McpJSON result = co_await handleRequest(method, params);
      response = resultResponse(id, std::move(result));
    } catch (const RPCError& e) {
      if (!scope.isActive()) co_return;
      response = errorResponse(id, e.code, e.message);
    } catch (...) {
      if (!scope.isActive()) co_return;
      response = errorResponse(id, -32000, platform::errorText(std::current_exception()));
    }
    // The wait may outlast the scope. The response is built by free functions, so the host is not
    // touched between the wait and this check.
    if (!scope.isActive()) co_return;
    finish(id, std::move(response));
  });
}

void McpAppHost::finish(const McpJSON& id, McpJSON response) {
  const bool wasPending = pending_.erase(id) > 0;
  if (wasPending && !closed_ && effects_.send) effects_.send(response);
}

void McpAppHost::handleNotification(const std::string& method, const McpJSON& params) {
  if (method == "ui/notifications/initialized") {
    // A repeated notification is ignored, so the tool input and result go out once, input first.
    if (initialized_) return;
    initialized_ = true;
    if (options_.toolInput) notify("ui/notifications/tool-input", McpJSON::object({{"arguments", *options_.toolInput}}));
    if (options_.toolResult) notify("ui/notifications/tool-result", *options_.toolResult);
  } else if (method == "ui/notifications/size-changed") {
    // A side that is missing or not a number is passed on as none, not as zero.
    auto number = [&](std::string_view key) -> std::optional<double> {
      const McpJSON* v = params[key];
      return v != nullptr ? v->numberValue() : std::nullopt;
    };
    if (effects_.onSize) effects_.onSize(number("width"), number("height"));
  } else if (method == "notifications/message") {
    std::string line = options_.source + ": ";
    if (const McpJSON* data = params["data"]) line += data->jsonText();
    if (effects_.log) effects_.log(line);
  } else if (method == "notifications/cancelled") {
    // Only the answer is cancelled. The task keeps running and its effect can still take place,
    // but finish() no longer finds the id.
    if (const McpJSON* requestID = params["requestId"]) pending_.erase(*requestID);
  }
}

void McpAppHost::notify(const std::string& method, McpJSON params) {
  if (closed_ || !effects_.send) return;
  effects_.send(McpJSON::object({{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}}));
}

void McpAppHost::hostContextChanged(const McpJSON::Object& entries) {
  if (!initialized_) return;
  notify("ui/notifications/host-context-changed", McpJSON(entries));
}

// This is a request with an id of the host's own, but nothing waits for the reply: a reply has no
// "method", so receive() drops it. Call it before close(), after which it sends nothing.
void McpAppHost::teardown() {
  if (!initialized_ || closed_) return;
  if (effects_.send) {
    effects_.send(McpJSON::object({{"jsonrpc", "2.0"},
                                   {"id", static_cast<double>(nextID_)},
                                   {"method", "ui/resource-teardown"},
                                   {"params", emptyObject()}}));
  }
  ++nextID_;
}

void McpAppHost::close() {
  closed_ = true;
  pending_.clear();
}

// The maximum keeps the latest press even when presses are reported out of order.
void McpAppHost::notePress(double at) { pressedAt_ = std::max(pressedAt_, at); }
void McpAppHost::noteHostPress(double at) { hostPressedAt_ = std::max(hostPressedAt_, at); }

// Spends the press it accepts. With a view press at 100, a host press at 90 and the clock at 103,
// the first call succeeds and a second fails, since 100 is no longer above usedPress_. At 105 the
// press is already too old, and a host press at exactly 100 would also rule it out.
bool McpAppHost::takeFreshPress() {
  const double p = pressedAt_;
  const double now = effects_.now ? effects_.now() : 0;
  if (p > usedPress_ && p > hostPressedAt_ && now - p < kPressWindow) {
    usedPress_ = p;
    return true;
  }
  return false;
}

McpJSON::Object McpAppHost::hostContext() const {
  McpJSON::Object out;
  if (options_.tool) {
    McpJSON::Object info{{"tool", *options_.tool}};
    if (options_.toolCallID) info.emplace("id", McpJSON(*options_.toolCallID));
    out.insert_or_assign("toolInfo", McpJSON(std::move(info)));
  }
  if (effects_.context) {
    for (auto& [key, value] : effects_.context()) out.insert_or_assign(key, value);
  }
  // These entries are written after the live ones and replace any of the same name; toolInfo was
  // written before them and can be replaced.
  out.insert_or_assign("availableDisplayModes", McpJSON::array({"inline", "fullscreen"}));
  out.insert_or_assign("locale", McpJSON(options_.locale));
  out.insert_or_assign("timeZone", McpJSON(options_.timeZone));
  out.insert_or_assign("userAgent", McpJSON(options_.hostName));
  out.insert_or_assign("platform", McpJSON(options_.platform));
  out.insert_or_assign("deviceCapabilities", McpJSON::object({{"touch", options_.touch}, {"hover", options_.hover}}));
  return out;
}

// The mode is not stored here but read from the live context at each call; anything other than
// "fullscreen" counts as inline.
McpAppHost::DisplayMode McpAppHost::currentDisplayMode() const {
  if (!effects_.context) return DisplayMode::inlineMode;
  const auto entries = effects_.context();
  const auto it = entries.find("displayMode");
  if (it != entries.end() && it->second.stringValue() && *it->second.stringValue() == "fullscreen") {
    return DisplayMode::fullscreen;
  }
  return DisplayMode::inlineMode;
}

McpJSON McpAppHost::initializeResult(const McpJSON& params) {
  // None means the view named no modes and sets no limit, while an empty list refuses every mode.
  // ["inline", "pip"] leaves only inline, as unknown names are skipped.
  viewDisplayModes_.reset();
  if (const McpJSON* caps = params["appCapabilities"]; caps != nullptr && caps->isObject()) {
    if (const McpJSON* modes = (*caps)["availableDisplayModes"]; modes != nullptr && modes->arrayValue()) {
      std::vector<DisplayMode> list;
      for (const auto& m : *modes->arrayValue()) {
        if (const auto* text = m.stringValue()) {
          if (auto mode = displayMode(*text)) list.push_back(*mode);
        }
      }
      viewDisplayModes_ = std::move(list);
    }
  }
  McpJSON::Object capabilities{
      {"openLinks", emptyObject()},
      {"downloadFile", emptyObject()},
      {"logging", emptyObject()},
      {"sandbox", options_.sandbox},
      {"updateModelContext", McpJSON::object({{"text", emptyObject()}, {"structuredContent", emptyObject()}})},
      {"message", McpJSON::object({{"text", emptyObject()}})},
  };
  // Offered on the same flag that "tools/call" and "resources/read" check before they run.
  if (options_.hasServer) {
    capabilities.emplace("serverTools", emptyObject());
    capabilities.emplace("serverResources", emptyObject());
  }
  return McpJSON::object({
      {"protocolVersion", kProtocolVersion},
      {"hostInfo", McpJSON::object({{"name", options_.hostName}, {"version", options_.hostVersion}})},
      {"hostCapabilities", McpJSON(std::move(capabilities))},
      {"hostContext", McpJSON(hostContext())},
  });
}

// A plain function, not a coroutine, so the check throws while handleRequest() is still running
// and no question is ever created.
QCoro::Task<bool> McpAppHost::ask(Consent::Kind kind, std::string detail) {
  // Refused before the user is asked: the question would hide part of what it asks.
  if (McpAppText::hasHiddenCharacters(detail)) throw RPCError(-32602, "Views can't ask with text the user can't see.");
  return askUser(Consent{kind, std::move(detail)});
}

QCoro::Task<bool> McpAppHost::askUser(Consent consent) {
  if (!effects_.confirm) co_return false;
  const bool yes = co_await tasks_.guard(effects_.confirm(std::move(consent)));
  // The host may be closed while the question is open; a yes that arrives after that counts as a
  // no.
  co_return yes && !closed_;
}

// Takes the question and the action by value because both must outlive the handleRequest() call
// that made them.
QCoro::Task<McpJSON> McpAppHost::afterConsent(QCoro::Task<bool> question, std::function<void()> onYes) {
  const bool yes = co_await std::move(question);
  if (!yes) co_return declined();
  onYes();
  co_return emptyObject();
}

QCoro::Task<McpJSON> McpAppHost::composeMessage(std::string text) {
  if (!effects_.compose) co_return declined();
  const bool sent = co_await tasks_.guard(effects_.compose(std::move(text)));
  if (sent && !closed_) co_return emptyObject();
  co_return declined();
}

// A refused change is not an error: the view is told the mode that holds now and can compare it
// with what it asked for.
McpJSON McpAppHost::displayModeResult(const McpJSON& params) {
  const auto current = [this] { return McpJSON::object({{"mode", rawText(currentDisplayMode())}}); };
  const auto* text = stringMember(params, "mode");
  const auto mode = text != nullptr ? displayMode(*text) : std::nullopt;
  if (!mode) return current();
  if (viewDisplayModes_ &&
      std::find(viewDisplayModes_->begin(), viewDisplayModes_->end(), *mode) == viewDisplayModes_->end()) {
    return current();
  }
  // Checked last because it uses up the press; a mode the view never listed is turned down above
  // without costing one. Going back to inline needs no press.
  if (*mode == DisplayMode::fullscreen && !takeFreshPress()) return current();
  // The answer carries the mode the app reports back, which may differ from the one requested.
  const DisplayMode now = effects_.onDisplayMode ? effects_.onDisplayMode(*mode) : currentDisplayMode();
  return McpJSON::object({{"mode", rawText(now)}});
}

// Not a coroutine itself: it reads params during the call and hands the tasks their own values, so
// no task depends on these references.
QCoro::Task<McpJSON> McpAppHost::handleRequest(const std::string& method, const McpJSON& params) {
  if (method == "ui/initialize") return ready(initializeResult(params));
  if (method == "ping") return ready(emptyObject());

  if (method == "tools/call") {
    if (!options_.hasServer || !effects_.callTool) throw RPCError(-32601, "This view has no MCP server.");
    const auto* name = stringMember(params, "name");
    if (name == nullptr) throw RPCError(-32602, "Which tool?");
    const McpJSON* arguments = params["arguments"];
    // Absent arguments become an empty object; arguments of another type are passed on unchanged.
    return tasks_.guard(effects_.callTool(*name, arguments != nullptr ? *arguments : emptyObject()));
  }

  if (method == "resources/read") {
    if (!options_.hasServer || !effects_.readResource) throw RPCError(-32601, "This view has no MCP server.");
    const auto* uri = stringMember(params, "uri");
    if (uri == nullptr) throw RPCError(-32602, "Which resource?");
    return tasks_.guard(effects_.readResource(*uri));
  }

  if (method == "ui/open-link") {
    const auto* text = stringMember(params, "url");
    QUrl url;
    if (text != nullptr) url = QUrl(QString::fromStdString(*text), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // The host check also turns down text with a good scheme but no authority, such as
    // "https:notes".
    if (text == nullptr || !url.isValid() || (scheme != "http" && scheme != "https") || url.host().isEmpty()) {
      throw RPCError(-32602, "Views may only open http(s) links.");
    }
    // The user sees the fully encoded form, in which a host such as "bücher.example" reads
    // "xn--bcher-kva.example", so lookalike letters show up.
    auto question = ask(Consent::Kind::open, url.toString(QUrl::FullyEncoded).toStdString());
    return afterConsent(std::move(question), [this, url] {
      if (effects_.openURL) effects_.openURL(url);
    });
  }

  if (method == "ui/message") {
    const std::string text = McpAppText::text(params["content"], nullptr);
    const auto* role = stringMember(params, "role");
    if (role == nullptr || *role != "user") throw RPCError(-32602, "Views send text messages from the user.");
    if (text.empty()) throw RPCError(-32602, "Views send text messages from the user.");
    if (McpAppText::hasHiddenCharacters(text)) throw RPCError(-32602, "Views can't ask with text the user can't see.");
    if (isCommandText(text)) throw RPCError(-32602, "Views send messages, not commands.");
    // Comes after the other checks so that a message refused for its role or text leaves the press
    // for another try. Once taken, the press is spent even if compose then declines.
    if (!takeFreshPress()) throw RPCError(-32602, "Sending a message needs a click in the view.");
    return composeMessage(text);
  }

  if (method == "ui/update-model-context") {
    const std::string text = McpAppText::text(params["content"], params["structuredContent"]);
    if (effects_.setModelContext) {
      // Empty text clears the view's note instead of storing a blank one.
      if (text.empty()) {
        effects_.setModelContext(std::nullopt);
      } else {
        effects_.setModelContext(McpAppContext{options_.source, text});
      }
    }
    return ready(emptyObject());
  }

  if (method == "ui/request-display-mode") return ready(displayModeResult(params));

  if (method == "ui/download-file") {
    const McpJSON* contents = params["contents"];
    // Missing contents are read as a default value, which is no array and so gives no items.
    // Blocks that yield no download are left out, and the request fails only if none remains.
    auto items = McpAppDownload::downloads(contents != nullptr ? *contents : McpJSON());
    if (items.empty()) throw RPCError(-32602, "Nothing to download.");
    std::string detail;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) detail.push_back('\n');
      detail += items[i].summary();
    }
    auto question = ask(Consent::Kind::save, std::move(detail));
    // The summaries are built before the items move into the action, so one yes covers exactly the
    // list that was shown. The lambda is mutable so that it can move the items out.
    return afterConsent(std::move(question), [this, items = std::move(items)]() mutable {
      if (effects_.download) effects_.download(std::move(items));
    });
  }

  throw RPCError(-32601, "Unknown method " + method);
}

}  // namespace orvek
