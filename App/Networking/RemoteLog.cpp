/*
 * Buffers log lines and uploads them as JSON in batches, trying again later when an upload fails.
 * Public calls hand their work to one executor, which must run one task at a time: the buffer, the
 * credentials and the flush flags are used there without a lock. An append or a new configuration
 * arms a single timer, which runs flush(); that uploads one batch and rearms the timer according
 * to the outcome. Without a token, or once the server asks for it, an upload shrinks to a reduced
 * form with one entry of a few kinds, shortened text and selected attributes.
 */
#include "App/Networking/RemoteLog.h"

#include <time.h>

#include <cmath>
#include <cstdio>
#include <exception>
#include <utility>

#include "App/Networking/ClientIdentity.h"
#include "App/Networking/DiagnosticsText.h"
#include "App/Networking/Net.h"
#include "AppCore/WebURL.h"
#include "Platform/Failure.h"
#include "Platform/Json.h"
#include "Platform/Logging.h"
#include "Platform/SerialExecutor.h"
#include "Platform/Text.h"

namespace orvek {

namespace {

const platform::Logger& localLog() {
  static const platform::Logger log("RemoteLog");
  return log;
}

const char* levelName(RemoteLog::Level level) {
  switch (level) {
    case RemoteLog::Level::info: return "info";
    case RemoteLog::Level::warn: return "warn";
    case RemoteLog::Level::error: return "error";
  }
  return "info";
}

// Outside text made safe to keep and send: valid UTF-8, credentials replaced.
std::string cleaned(std::string_view text) { return platform::redactSecrets(platform::repairedUtf8(text)); }

}  // namespace

// Values of the "kind" attribute that admit an entry to a reduced upload. Entries without one stay
// buffered for a full upload, unless newer lines push them out.
const std::set<std::string, std::less<>>& RemoteLog::preauthKinds() {
  static const std::set<std::string, std::less<>> kinds = {"auth-failure", "crash", "hang", "hang-stack"};
  return kinds;
}

// The attributes a reduced upload keeps; encodeBody leaves out the others.
const std::set<std::string, std::less<>>& RemoteLog::preauthAttrKeys() {
  static const std::set<std::string, std::less<>> keys = {
      "app_build",      "app_commit",     "app_version", "device",   "diag_app_version",
      "diag_os_version", "exception_code", "exception_type", "kind", "os_version",
      "platform",       "signal",         "stall_ms",    "termination_reason"};
  return keys;
}

// The log has to be owned by a shared_ptr, because its tasks call shared_from_this(), which throws
// without an owner.
std::shared_ptr<RemoteLog> RemoteLog::create(platform::Executor& executor, platform::AppContext platform,
                                             std::shared_ptr<const Net::Services> net) {
  return std::shared_ptr<RemoteLog>(new RemoteLog(executor, std::move(platform), std::move(net)));
}

// The fallback services are built from the member platform_, as the parameter has been moved from
// by then; platform_ must therefore be declared before net_.
RemoteLog::RemoteLog(platform::Executor& executor, platform::AppContext platform,
                     std::shared_ptr<const Net::Services> net)
    : executor_(&executor), platform_(std::move(platform)),
      net_(net ? std::move(net) : Net::makeServices(platform_)) {}

// Null keeps the present services. The swap is queued like other work, so an upload that has
// already started goes on with the old ones.
void RemoteLog::useNetServices(std::shared_ptr<const Net::Services> net) {
  if (!net) return;
  executor_->post([self = shared_from_this(), net = std::move(net)]() mutable { self->net_ = std::move(net); });
}

// The timer's callback holds only a weak pointer, so an armed flush does not keep the log alive
// and may still be waiting here.
RemoteLog::~RemoteLog() { flushTimer_.cancel(); }

RemoteLog& RemoteLog::shared() {
  // Neither is ever destroyed: log lines may arrive from any thread until the process ends.
  static auto* executor = new platform::SerialExecutor("remote-log");
  static auto* log = new std::shared_ptr<RemoteLog>(create(*executor));
  return **log;
}

void RemoteLog::info(std::string message, std::optional<Attributes> attrs) {
  shared().post(Level::info, std::move(message), std::move(attrs));
}

void RemoteLog::warn(std::string message, std::optional<Attributes> attrs) {
  shared().post(Level::warn, std::move(message), std::move(attrs));
}

void RemoteLog::error(std::string message, std::optional<Attributes> attrs) {
  shared().post(Level::error, std::move(message), std::move(attrs));
}

void RemoteLog::post(Level level, std::string message, std::optional<Attributes> attrs) {
  // The local copy goes to the app's own log at debug level (redacted there), not to standard output.
  localLog().debug(message);
  // Returns before the entry is buffered; the captured pointer keeps the log alive until the task
  // has run.
  executor_->post([self = shared_from_this(), level, message = std::move(message), attrs = std::move(attrs)]() mutable {
    self->appendOnActor(level, std::move(message), std::move(attrs));
  });
}

QCoro::Task<void> RemoteLog::configure(std::optional<std::string> baseURL, std::optional<std::string> token) {
  // Function objects are named before the co_await: GCC 12 destroys a capturing lambda built inside the co_await
  // expression twice.
  auto configureThere = [self = shared_from_this(), baseURL = std::move(baseURL), token = std::move(token)]() mutable {
    self->configureOnActor(std::move(baseURL), std::move(token));
  };
  co_await platform::runOn(*executor_, std::move(configureThere));
}

// Does the same work as post(), but the caller can wait until the entry is in the buffer, and no
// local copy is logged.
QCoro::Task<void> RemoteLog::append(Level level, std::string message, std::optional<Attributes> attrs) {
  auto appendThere = [self = shared_from_this(), level, message = std::move(message),
                      attrs = std::move(attrs)]() mutable {
    self->appendOnActor(level, std::move(message), std::move(attrs));
  };
  co_await platform::runOn(*executor_, std::move(appendThere));
}

// Makes one attempt and only reports its outcome; rearming the timer after an attempt is left to
// flush().
QCoro::Task<RemoteLog::UploadOutcome> RemoteLog::upload() {
  auto uploadThere = [self = shared_from_this()]() { return self->uploadOnActor(); };
  co_return co_await platform::runOn(*executor_, std::move(uploadThere));
}

QCoro::Task<std::vector<RemoteLog::Entry>> RemoteLog::bufferedEntries() {
  auto read = [self = shared_from_this()] { return self->buffer_; };
  co_return co_await platform::runOn(*executor_, std::move(read));
}

QCoro::Task<bool> RemoteLog::isForcingPreauth() {
  auto read = [self = shared_from_this()] { return self->forcePreauth_; };
  co_return co_await platform::runOn(*executor_, std::move(read));
}

// New credentials get a fresh try at the full form. Waiting entries go out without delay unless a
// flush is already armed or an upload is running.
void RemoteLog::configureOnActor(std::optional<std::string> baseURL, std::optional<std::string> token) {
  baseURL_ = std::move(baseURL);
  token_ = std::move(token);
  forcePreauth_ = false;
  if (!buffer_.empty()) scheduleFlush(platform::Duration::zero());
}

void RemoteLog::appendOnActor(Level level, std::string message, std::optional<Attributes> attrs) {
  // Secrets are replaced before the text is cut; cutting first could leave part of one at the end
  // that is no longer recognised.
  std::string msg(diagnostics::prefixCharacters(cleaned(message), maxMessageCharacters));
  Attributes merged = ClientIdentity::logAttributes();
  if (attrs) {
    // The caller's value wins over a client identity attribute with the same key.
    for (auto& [key, value] : *attrs) merged[platform::repairedUtf8(key)] = cleaned(value);
  }
  Entry entry{QUuid::createUuid(), levelName(level), std::move(msg),
              formatTime(platform_.scheduler().nowWall().unixSeconds()), std::move(merged)};
  // The oldest entries make room before the new one is added. With a limit of N and N entries
  // held, N - N + 1 = 1 is dropped and the size is N again.
  if (buffer_.size() >= maxBufferedEntries) {
    buffer_.erase(buffer_.begin(),
                  buffer_.begin() + static_cast<std::ptrdiff_t>(buffer_.size() - maxBufferedEntries + 1));
  }
  buffer_.push_back(std::move(entry));
  scheduleFlush(platform::seconds(appendFlushDelaySeconds));
}

// Keeps at most one flush armed. A call while one is armed or an upload runs does nothing, even
// when its delay is shorter.
void RemoteLog::scheduleFlush(platform::Duration delay) {
  if (flushPending_ || isFlushing_) return;
  flushPending_ = true;
  std::weak_ptr<RemoteLog> weak = weak_from_this();
  flushTimer_ = platform_.scheduler().schedule(delay, *executor_, [weak] {
    // The log is passed as a parameter because the coroutine frame stores parameters; a capture
    // would die with the lambda object at the first suspension.
    if (auto self = weak.lock()) {
      // Started here and left to run: the coroutine keeps the log alive until its attempt is judged.
      [](std::shared_ptr<RemoteLog> log) -> QCoro::Task<void> { co_await log->flush(); }(std::move(self));
    }
  });
}

QCoro::Task<void> RemoteLog::flush() {
  // Cleared before anything else, since scheduleFlush() refuses while it is set and the rearming
  // below would have no effect.
  flushPending_ = false;
  const UploadOutcome outcome = co_await uploadOnActor();
  switch (outcome) {
    case UploadOutcome::sent:
      if (!buffer_.empty()) scheduleFlush(platform::seconds(sentFlushDelaySeconds));
      break;
    case UploadOutcome::switchedToPreauth:
      // The batch is still buffered, so it can be tried again immediately in the reduced form.
      scheduleFlush(platform::Duration::zero());
      break;
    case UploadOutcome::failed:
      scheduleFlush(platform::seconds(failedFlushDelaySeconds));
      break;
    // No rearming here: an idle log, or one holding only entries the reduced form does not admit,
    // waits for the next append or configuration instead of polling.
    case UploadOutcome::nothingToSend:
    case UploadOutcome::busy:
      break;
  }
}

// Matches by id and not by position, because appends during the request may have dropped entries
// from the front of the buffer.
void RemoteLog::removeSent(const std::vector<Entry>& batch) {
  std::set<QUuid> ids;
  for (const auto& entry : batch) ids.insert(entry.id);
  std::erase_if(buffer_, [&](const Entry& entry) { return ids.count(entry.id) > 0; });
}

QCoro::Task<RemoteLog::UploadOutcome> RemoteLog::uploadOnActor() {
  // Nothing suspends between this test and the setting of the flag below, so two uploads cannot
  // both pass it.
  if (isFlushing_) co_return UploadOutcome::busy;
  if (!baseURL_ || buffer_.empty()) co_return UploadOutcome::nothingToSend;

  const bool preauth = !token_ || forcePreauth_;
  std::vector<Entry> batch;
  if (!preauth) {
    const std::size_t n = std::min(buffer_.size(), maxBatchEntries);
    batch.assign(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(n));
  } else {
    // The reduced form carries one entry, the oldest of an admitted kind. If the third of five
    // entries is a "crash", that one is sent and the two before it do not hold it up.
    for (const auto& entry : buffer_) {
      if (!entry.attrs) continue;
      auto kind = entry.attrs->find("kind");
      if (kind != entry.attrs->end() && preauthKinds().count(kind->second) > 0) {
        batch.push_back(entry);
        break;
      }
    }
  }
  if (batch.empty()) co_return UploadOutcome::nothingToSend;

  // Every return from here on has to clear the flag, or no later upload or flush would start.
  isFlushing_ = true;
  const std::string urlText = *baseURL_ + std::string(uploadPath);
  const auto parsed = WebURL::parse(urlText);
  const QUrl url(QString::fromStdString(urlText), QUrl::StrictMode);
  // The entries stay buffered, and the outcome keeps flush() from retrying a URL that would fail
  // again.
  if (!parsed || !url.isValid()) {
    isFlushing_ = false;
    localLog().warning("log upload skipped: the base URL is not a valid URL");
    co_return UploadOutcome::nothingToSend;
  }

  std::string body;
  try {
    body = encodeBody(batch, preauth);
  } catch (...) {
    platform::logCaughtFailure(localLog(), "log upload body");
    // A batch that cannot be encoded is dropped and counted as sent; kept, it would fail at each
    // retry and block the entries behind it.
    removeSent(batch);
    isFlushing_ = false;
    co_return UploadOutcome::sent;
  }

  platform::UrlRequest request(url, platform::UrlCachePolicy::useProtocolCachePolicy, 60);
  request.httpMethod = "POST";
  // A copy, because configure() may replace token_ while the request is in flight; the answer is
  // judged against the token that was sent.
  const std::optional<std::string> sentToken = preauth ? std::nullopt : token_;
  if (sentToken) request.setHeader("Authorization", "Bearer " + *sentToken);
  request.setHeader("Content-Type", "application/json");
  request.httpBody = QByteArray(body.data(), static_cast<qsizetype>(body.size()));

  Net::CallOptions options;
  options.note = "ios-logs x" + std::to_string(batch.size());
  // The code after the await changes the buffer and the flags, which belong to this executor.
  options.executor = executor_;

  // The actor keeps serving appends and configuration while the request is in flight.
  std::optional<Net::DataResult> result;
  try {
    result.emplace(co_await Net::data(net_, std::move(request), std::move(options)));
  } catch (...) {
    // Nothing cancels an upload; a failed one is retried later.
    platform::logCaughtFailure(localLog(), "log upload");
    result.reset();
  }

  UploadOutcome outcome = UploadOutcome::failed;
  // Switching to the reduced form takes a 400 or 413 with the mode header, and a token that has
  // not changed since sending: a refusal of the old token must not undo the fresh start
  // configure() gave a new one. Other answers, such as a 500, leave the batch buffered and count
  // as failed.
  if (result && result->response.isHttp) {
    const int status = result->response.statusCode;
    if (status >= 200 && status <= 299) {
      removeSent(batch);
      outcome = UploadOutcome::sent;
    } else if (!preauth && token_ == sentToken && result->response.header(modeHeader) == "preauth" &&
               (status == 400 || status == 413)) {
      forcePreauth_ = true;
      outcome = UploadOutcome::switchedToPreauth;
    }
  }
  isFlushing_ = false;
  ++finishedUploads_;
  co_return outcome;
}

// Writes {"entries": [...]} with level, msg, time and attrs for each entry. The reduced form
// shortens the message and the kept attribute values here, so the buffered entries stay whole for
// a later full upload.
std::string RemoteLog::encodeBody(const std::vector<Entry>& batch, bool preauth) {
  boost::json::array entries;
  entries.reserve(batch.size());
  for (const auto& entry : batch) {
    boost::json::object object;
    object["level"] = entry.level;
    object["msg"] = preauth ? diagnostics::prefixCharacters(entry.msg, preauthMessageCharacters)
                            : std::string_view(entry.msg);
    object["time"] = entry.time;
    if (entry.attrs) {
      boost::json::object attrs;
      for (const auto& [key, value] : *entry.attrs) {
        if (!preauth) {
          attrs[key] = value;
        } else if (preauthAttrKeys().count(key) > 0) {
          attrs[key] = diagnostics::prefixCharacters(value, preauthAttributeCharacters);
        }
      }
      object["attrs"] = std::move(attrs);
    }
    entries.push_back(std::move(object));
  }
  boost::json::object root;
  root["entries"] = std::move(entries);
  return platform::writeJson(boost::json::value(std::move(root)));
}

std::string RemoteLog::formatTime(double unixSeconds) {
  const double totalMs = std::floor(unixSeconds * 1000.0);
  const auto ms = static_cast<long long>(totalMs);
  time_t seconds = static_cast<time_t>(ms / 1000);
  long long fraction = ms % 1000;
  // Division rounds toward zero, so times before 1970 need a borrow: -0.5 s is -500 ms, giving
  // second 0 and fraction -500, which becomes second -1 and fraction 500, or
  // 1969-12-31T23:59:59.500Z.
  if (fraction < 0) {
    fraction += 1000;
    seconds -= 1;
  }
  tm parts{};
  gmtime_r(&seconds, &parts);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03lldZ", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, fraction);
  return text;
}

}  // namespace orvek
