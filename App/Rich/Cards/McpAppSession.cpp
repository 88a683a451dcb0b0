/*
 * Runs one MCP app behind a transcript card: it loads the app's resource, creates the web page and
 * the protocol host, and carries messages between the two. Page text goes to the host as parsed
 * JSON, and the host acts back through a set of callbacks that hold the session weakly. Phase,
 * height, display mode and the pending consent are observable values, and a row size notice goes
 * out before the phase or height changes. Closing may happen at any time, so coroutines check for
 * it or avoid the session after a wait. A cache keeps recently used sessions by server and
 * message, and closes the ones it drops.
 */
#include "App/Rich/Cards/McpAppSession.h"

#include <stdexcept>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QLocale>
#include <QtCore/QTimeZone>
#include <QtWidgets/QWidget>

#include <cmath>

#include "App/Composer/Downloads.h"
#include "App/Composer/McpViewDrafts.h"
#include "App/Conversation/McpAppContextCenter.h"
#include "App/Networking/API/APIClient.h"
#include "App/Networking/API/APIClientAgentReplies.h"
#include "AppCore/Mcp/McpAppTheme.h"
#include "Platform/AsyncChannel.h"
#include "Platform/Cancellation.h"
#include "Platform/ErrorText.h"
#include "Platform/Logging.h"
#include "Platform/Scheduler.h"

namespace orvek {

namespace {

// Whole numbers up to 2^53 become integers, so tool arguments keep the shape the app gave them.
JSONValue toJSONValue(const McpJSON& v) {
  switch (v.kind()) {
    case McpJSON::Kind::null: return JSONValue();
    case McpJSON::Kind::boolean: return JSONValue(*v.boolValue());
    case McpJSON::Kind::number: {
      const double x = *v.numberValue();
      // The bound is strict, because beyond 2^53 a double no longer holds each whole number
      // exactly. 3.0 becomes the integer 3, while 2.5, 2^53 itself and infinities stay doubles.
      if (x == std::round(x) && std::fabs(x) < 9007199254740992.0) return JSONValue(static_cast<std::int64_t>(x));
      return JSONValue(x);
    }
    case McpJSON::Kind::string: return JSONValue(*v.stringValue());
    case McpJSON::Kind::array: {
      JSONValue::Array out;
      for (const auto& e : *v.arrayValue()) out.push_back(toJSONValue(e));
      return JSONValue(std::move(out));
    }
    case McpJSON::Kind::object: {
      JSONValue::Object out;
      for (const auto& [key, value] : *v.objectValue()) out.emplace(key, toJSONValue(value));
      return JSONValue(std::move(out));
    }
  }
  return JSONValue();
}

long roundHalfAway(double x) { return std::lround(x); }

// The height limit is 80% of the window but at least 400, the same ceiling applyHeight enforces. A
// width of 511.5 in a window 900 high gives width 512 and maxHeight 720; a window 400 high gives
// 400, not 320.
McpJSON dimensions(double width, double windowHeight) {
  return McpJSON::object({{"width", static_cast<double>(roundHalfAway(width))},
                          {"maxHeight", static_cast<double>(roundHalfAway(std::max(0.8 * windowHeight, 400.0)))}});
}

McpJSON modeEntry(McpAppHost::DisplayMode mode) { return McpJSON(McpAppHost::rawText(mode)); }

}  // namespace

McpAppSession::McpAppSession(std::string key, McpAppRecord record, std::string messageID, std::string conversationID,
                             std::string drevanURL, std::shared_ptr<APIClient> api, McpAppSessionServices* services,
                             McpAppSessions* cache)
    : key_(std::move(key)),
      record_(std::move(record)),
      messageID_(std::move(messageID)),
      conversationID_(std::move(conversationID)),
      drevanURL_(std::move(drevanURL)),
      api_(std::move(api)),
      services_(services),
      cache_(cache) {
  // uptime() dereferences the clock without a test, so it is required here. The other services may
  // be absent and are tested where they are used. The services are held by plain pointer and must
  // outlive the session.
  if (!services_ || !services_->clock) throw std::invalid_argument("McpAppSession: no services with a clock");
}

// close() does nothing the second time, so a session the cache has already closed can be destroyed
// normally.
McpAppSession::~McpAppSession() { close(); }

std::string McpAppSession::conversationKey() const { return appContextConversationKey(drevanURL_, conversationID_); }

// Null before the page is mounted, after close(), and when the services offer no way to make a
// page.
QWidget* McpAppSession::webView() const { return page_ ? page_->view() : nullptr; }

void McpAppSession::log(const std::string& line) const {
  if (services_ && services_->log) {
    services_->log(line);
  } else {
    platform::Logger("mcp-app").info(line);
  }
}

double McpAppSession::uptime() const {
  return static_cast<double>(services_->clock->now().nanoseconds) / 1e9;
}

// Loads once per session: a second call returns at once, even after a failed load, and the phase
// then stays failed.
QCoro::Task<void> McpAppSession::start() {
  if (started_ || closed_) co_return;
  started_ = true;
  const auto scope = tasks_.ref();
  std::optional<McpAppResource> resource;
  std::string failure;
  try {
    resource = co_await scope.guard(api_->fetchMcpAppResource<McpAppResource>(
        drevanURL_, record_.server, record_.resource, conversationID_, record_.serverID));
  } catch (...) {
    if (!scope.isActive()) co_return;
    failure = platform::errorText(std::current_exception());
  }
  // The local scope is tested before the member closed_, because the session may have been
  // destroyed during the wait; its destructor ends tasks_, which this scope belongs to.
  if (!scope.isActive() || closed_) co_return;
  if (resource) {
    prefersBorder.set(resource->prefersBorder.value_or(true));
    // Mounting comes before the phase change, so whoever reacts to ready already finds the page
    // and the host in place.
    mount(*resource);
    willResize();
    phase.set(Phase::ready());
  } else {
    log("load " + record_.qualifiedName() + ": " + failure);
    willResize();
    phase.set(Phase::failed(failure));
  }
}

void McpAppSession::mount(const McpAppResource& resource) {
  if (services_ && services_->makePage) {
    McpAppWebPageOptions options;
    // The card may not have reported a width yet, so the page starts at least 320 wide.
    options.width = std::max(320.0, width_);
    options.height = height.peek();
    options.accessibleName = record_.qualifiedName();
    page_ = services_->makePage(options);
  }
  if (page_) {
    // The page is owned by the session, so its hooks hold the session weakly; a strong pointer
    // would form a cycle and keep both alive.
    std::weak_ptr<McpAppSession> weak = weak_from_this();
    page_->onMessage = [weak](const std::string& text) {
      if (auto s = weak.lock()) s->pageMessage(text);
    };
    page_->onPress = [weak] {
      if (auto s = weak.lock()) s->pagePress();
    };
  }

  McpAppHost::Options options;
  options.source = record_.qualifiedName();
  options.hostName = "Orvek";
  options.hostVersion = services_ ? services_->hostVersion : "dev";
  options.hasServer = true;
  options.tool = record_.tool;
  options.toolCallID = messageID_;
  options.toolInput = record_.arguments;
  options.toolResult = record_.result;
  options.sandbox = McpJSON::object({{"permissions", resource.permissions}, {"csp", resource.csp}});
  options.platform = "desktop";
  options.touch = false;
  options.hover = true;
  // Qt names locales like en_US, while web code expects the tag form en-US.
  options.locale = QLocale().name().replace('_', '-').toStdString();
  options.timeZone = QTimeZone::systemTimeZoneId().toStdString();
  host_ = std::make_unique<McpAppHost>(std::move(options), makeEffects());
  // Loading comes last: the hooks and the host must exist before the page can send its first
  // message, since pageMessage drops text that arrives without a host.
  if (page_) page_->load(resource.page());
}

void McpAppSession::pageMessage(const std::string& text) {
  // The page is not trusted: its messages are bounded before they are read.
  constexpr std::size_t kMaxMessageBytes = 16 * 1024 * 1024;
  // A message over 16 MiB, or one that comes before mounting or after close(), is dropped with no
  // reply, and so is text that does not parse.
  if (!host_ || text.size() > kMaxMessageBytes) return;
  if (auto value = McpJSON::parse(text)) host_->receive(*value);
}

// The app's own host records the press as one inside the app, while the cache passes it to the
// other sessions as a press outside theirs.
void McpAppSession::pagePress() {
  if (host_) host_->notePress(uptime());
  if (cache_) cache_->noteHostPress(this);
}

void McpAppSession::deliver(const McpJSON& message) {
  if (!page_) return;
  // JSON text is also a valid JavaScript expression, so the page's function receives a ready value
  // and no string quoting is needed.
  page_->runScript("window.__orvekMcpAppDeliver(" + message.jsonText() + ")");
}

McpJSON McpAppSession::containerDimensions() const { return dimensions(width_, windowHeight_); }

McpJSON::Object McpAppSession::hostContextEntries() const {
  McpJSON::Object entries = *McpAppTheme::context(dark).objectValue();
  entries.insert_or_assign("displayMode", modeEntry(displayMode.peek()));
  // Until a card has reported a width the dimensions are left out rather than sent as zero;
  // updateGeometry sends them once known.
  if (width_ > 0) entries.insert_or_assign("containerDimensions", containerDimensions());
  return entries;
}

void McpAppSession::updateGeometry(double width, double windowHeight) {
  // Compared with the last accepted geometry, not the last reported, so small steps add up: from
  // 500, a width of 500.6 is ignored and 501.1 is taken.
  if (std::fabs(width - width_) < 1 && std::fabs(windowHeight - windowHeight_) < 1) return;
  // Written as a negation so that NaN is refused along with zero and negative widths.
  if (!(width > 0)) return;
  width_ = width;
  windowHeight_ = windowHeight;
  if (host_) host_->hostContextChanged({{"containerDimensions", containerDimensions()}});
}

void McpAppSession::applyHeight(double reported) {
  // Rounded up, then held between 60 and the window limit. In a window 1000 high, a report of 20
  // gives 60, 300.2 gives 301 and 1200 gives 800.
  const double h = std::min(std::max(std::ceil(reported), 60.0), std::max(0.8 * windowHeight_, 400.0));
  if (std::fabs(h - height.peek()) < 1) return;
  willResize();
  height.set(h);
}

void McpAppSession::setDisplayMode(McpAppHost::DisplayMode mode) {
  if (mode == displayMode.peek()) return;
  displayMode.set(mode);
  if (host_) host_->hostContextChanged({{"displayMode", modeEntry(mode)}});
}

void McpAppSession::setDark(bool isDark) {
  if (isDark == dark) return;
  dark = isDark;
  if (host_) host_->hostContextChanged(*McpAppTheme::context(isDark).objectValue());
}

// Publishes a question and waits for answerConsent() or close() to resolve it. One question may be
// open at a time; a second one fails with an RPC error and leaves the first untouched.
QCoro::Task<bool> McpAppSession::confirm(McpAppHost::Consent question) {
  if (consent.peek()) throw McpAppHost::RPCError(-32000, "Another request is waiting for the user.");
  willResize();
  platform::AsyncChannel<bool> answer;
  auto producer = answer.producer();
  auto pending = std::make_shared<PendingConsent>();
  pending->consent = std::move(question);
  pending->resolve = [producer](bool yes) mutable {
    producer.yield(yes);
    producer.finish();
  };
  consent.setAlways(pending);
  consentReady.set(false);
  std::weak_ptr<McpAppSession> weak = weak_from_this();
  // The question starts unarmed and becomes answerable after the arming delay, so a click already
  // under way does not land on a button that has just appeared. The task holds the session weakly
  // and checks that a question is still open.
  tasks_.start([weak]() -> QCoro::Task<> {
    try {
      co_await platform::sleep(platform::seconds(kConsentArmingSeconds));
    } catch (...) {
      // A cancelled wait: the session checks below whether it still wants the consent.
    }
    if (auto s = weak.lock(); s && s->consent.peek()) s->consentReady.set(true);
  });
  // No member is touched after this wait, because the session may be gone by then. A channel that
  // ends without an answer counts as a refusal.
  const auto yes = co_await answer.next();
  co_return yes.value_or(false);
}

void McpAppSession::answerConsent(bool allowed) {
  const auto pending = consent.peek();
  if (!pending) return;
  // The question is cleared before it is resolved, since the resumed request may lead to another
  // one, which confirm() would refuse while this one still stood. A repeated answer finds nothing
  // pending and is ignored.
  consent.setAlways(nullptr);
  consentReady.set(false);
  // The height held back while the question was open is applied now that consent is empty.
  if (deferredHeight_) {
    const double h = *deferredHeight_;
    deferredHeight_.reset();
    applyHeight(h);
  }
  if (pending->resolve) pending->resolve(allowed);
}

// Builds the callbacks through which the host acts. Those that need the session lock a weak
// pointer on each call and fall back to a neutral result, or throw a cancellation, once it is
// gone.
McpAppHost::Effects McpAppSession::makeEffects() {
  std::weak_ptr<McpAppSession> weak = weak_from_this();
  McpAppHost::Effects e;
  e.send = [weak](const McpJSON& message) {
    if (auto s = weak.lock()) s->deliver(message);
  };
  e.context = [weak]() -> McpJSON::Object {
    if (auto s = weak.lock()) return s->hostContextEntries();
    return {};
  };
  e.callTool = [weak](std::string name, McpJSON arguments) -> QCoro::Task<McpJSON> {
    auto s = weak.lock();
    if (!s) throw platform::CancellationError();
    auto api = s->api_;
    auto call = api->callMcpAppTool<McpJSON>(s->drevanURL_, s->record_.server, std::move(name),
                                             toJSONValue(arguments), s->conversationID_, s->record_.serverID);
    // Released before the wait, so a slow tool call does not keep a dropped session alive; the
    // local api pointer keeps the client alive until the call ends.
    s.reset();
    co_return co_await std::move(call);
  };
  e.readResource = [weak](std::string uri) -> QCoro::Task<McpJSON> {
    auto s = weak.lock();
    if (!s) throw platform::CancellationError();
    auto api = s->api_;
    auto read = api->readMcpResource<McpJSON>(s->drevanURL_, s->record_.server, std::move(uri), s->conversationID_,
                                              s->record_.serverID);
    s.reset();
    co_return co_await std::move(read);
  };
  e.confirm = [weak](McpAppHost::Consent question) -> QCoro::Task<bool> {
    auto s = weak.lock();
    if (!s) co_return false;
    auto asking = s->confirm(std::move(question));
    // QCoro tasks start at once, so confirm() has already published the question when the strong
    // pointer is released. Held across the wait, it would keep the session alive as long as the
    // question stayed open.
    s.reset();
    co_return co_await std::move(asking);
  };
  e.compose = [weak](std::string text) -> QCoro::Task<bool> {
    auto s = weak.lock();
    if (!s) co_return false;
    // Leaves full screen first, so the sheet does not cover the conversation's text box that the
    // draft is offered to.
    s->setDisplayMode(McpAppHost::DisplayMode::inlineMode);
    if (!s->services_ || !s->services_->drafts) {
      throw McpViewDrafts::Unavailable("The conversation's text box isn't showing.");
    }
    // The session's address identifies the offer; close() withdraws it by the same pointer.
    auto offer = s->services_->drafts->awaitOffer(s->conversationKey(), s.get(), s->record_.qualifiedName(),
                                                  std::move(text));
    s.reset();
    co_return co_await std::move(offer);
  };
  e.setModelContext = [weak](std::optional<McpAppContext> note) {
    auto s = weak.lock();
    if (!s || !s->services_ || !s->services_->contextNotes) return;
    s->services_->contextNotes->update(s->conversationKey(), s->messageID_, std::move(note));
  };
  // Opening links and saving files need just the services, so these two callbacks capture that
  // pointer and work without locking the session.
  auto* services = services_;
  e.openURL = [services](const QUrl& url) {
    if (services && services->openURL) services->openURL(url);
  };
  e.download = [services](std::vector<McpAppDownload> items) {
    if (services && services->saveDownloads) {
      services->saveDownloads(std::move(items));
    } else {
      saveDownloads(items, Downloads::downloadsFolder(), services ? services->net : nullptr,
                    [](const std::string& line) { platform::Logger("mcp-app").error(line); },
                    [](const std::vector<std::string>& paths) { Downloads::revealInFileManager(paths); });
    }
  };
  e.onSize = [weak](std::optional<double>, std::optional<double> h) {
    auto s = weak.lock();
    if (!s || !h) return;
    // While a question is open the row keeps its height; a later report replaces an earlier one,
    // and answerConsent() applies the last. The reported width is not used.
    if (s->consent.peek()) {
      s->deferredHeight_ = *h;
    } else {
      s->applyHeight(*h);
    }
  };
  e.onDisplayMode = [weak](McpAppHost::DisplayMode mode) {
    auto s = weak.lock();
    if (!s) return McpAppHost::DisplayMode::inlineMode;
    s->setDisplayMode(mode);
    return s->displayMode.peek();
  };
  e.log = [weak](const std::string& line) {
    if (auto s = weak.lock()) s->log(line);
  };
  e.now = [weak] {
    auto s = weak.lock();
    return s ? s->uptime() : 0.0;
  };
  return e;
}

// Ends the session for good; start() refuses to run afterwards. The host goes before the page, so
// that on a live session its teardown messages still have a page to reach. When called from the
// destructor the weak pointers no longer lock, and the host's callbacks into the session do
// nothing.
void McpAppSession::close() {
  if (closed_) return;
  closed_ = true;
  if (host_) {
    host_->teardown();
    host_->close();
    host_.reset();
  }
  if (const auto pending = consent.peek()) {
    consent.setAlways(nullptr);
    // A question still open is answered with no, so the coroutine waiting in confirm() finishes
    // instead of hanging.
    if (pending->resolve) pending->resolve(false);
  }
  if (services_ && services_->drafts) services_->drafts->withdraw(this);
  if (page_) {
    // The hooks are cleared before the page closes, so nothing it emits while closing comes back
    // into the session.
    page_->onMessage = nullptr;
    page_->onPress = nullptr;
    page_->close();
    page_.reset();
  }
  tasks_.end();
}

void McpAppSession::saveDownloads(const std::vector<McpAppDownload>& items, const std::string& folder,
                                  std::shared_ptr<const Net::Services> net,
                                  const std::function<void(const std::string&)>& log,
                                  const std::function<void(const std::vector<std::string>&)>& reveal) {
  std::vector<std::string> saved;
  for (const auto& item : items) {
    if (item.kind == McpAppDownload::Kind::link) {
      std::string name = item.url.fileName().toStdString();
      // A URL whose path ends in a slash has no file name.
      if (name.empty()) name = "download";
      if (!net) continue;
      // The link's own download reveals the file or says why it failed; no token goes with it.
      platform::TaskHandle<>::start([net, url = item.url, name]() -> QCoro::Task<> {
        co_await Downloads::download(net, url, name, std::nullopt);
      });
      continue;
    }
    // The name comes from the page: uniqueDestination keeps it one plain file name inside the folder.
    const std::string path = Downloads::uniqueDestination(folder, item.name);
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(item.data) != item.data.size()) {
      if (log) log("save " + item.name + ": " + file.errorString().toStdString());
      file.remove();
      continue;
    }
    file.close();
    saved.push_back(path);
  }
  if (!saved.empty() && reveal) reveal(saved);
}

// ---- The cache ----

McpAppSessions::McpAppSessions(McpAppSessionServices services) : services_(std::move(services)) {
  if (!services_.clock) throw std::invalid_argument("McpAppSessions: no clock");
}

McpAppSessions::~McpAppSessions() {
  for (auto& s : sessions_) s->close();
}

std::shared_ptr<McpAppSession> McpAppSessions::session(const McpAppRecord& record, const std::string& messageID,
                                                       const std::string& conversationID,
                                                       const std::string& drevanURL, std::shared_ptr<APIClient> api) {
  // The server is part of the key, so equal message ids on two servers get separate sessions.
  const std::string key = drevanURL + "|" + messageID;
  for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
    if ((*it)->key() == key) {
      // A hit moves to the back, which makes the front the least recently used: with A, B, C held,
      // asking for A leaves B, C, A, and B is the next to go. The found session keeps the record
      // and client it was made with; the ones passed in are not used.
      auto found = *it;
      sessions_.erase(it);
      sessions_.push_back(found);
      return found;
    }
  }
  auto made = std::make_shared<McpAppSession>(key, record, messageID, conversationID, drevanURL, std::move(api),
                                              &services_, this);
  sessions_.push_back(made);
  while (sessions_.size() > kCapacity) {
    // Taken off the list before it is closed. A card may still hold the dropped session, which is
    // then closed but remains a valid object.
    auto dropped = sessions_.front();
    sessions_.erase(sessions_.begin());
    dropped->close();
  }
  return made;
}

void McpAppSessions::noteHostPress(const McpAppSession* except) {
  for (const auto& s : sessions_) {
    // Sessions that have not mounted yet have no host to tell.
    if (s.get() == except || s->host() == nullptr) continue;
    s->host()->noteHostPress(s->uptime());
  }
}

void McpAppSessions::closeSessions(const APIClient* api) {
  std::vector<std::shared_ptr<McpAppSession>> kept;
  for (auto& s : sessions_) {
    // Matched by client identity, so sessions made with another client stay open and keep their
    // order.
    if (s->api().get() == api) {
      s->close();
    } else {
      kept.push_back(s);
    }
  }
  sessions_ = std::move(kept);
}

}  // namespace orvek
