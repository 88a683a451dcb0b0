// The service's own endpoints: VM creation and hostname check, voice credential and usage report, integrations,
// support request, account profile, region, store link and account deletion, the creation stream and log, and VM
// web sessions.

#include "App/Networking/API/APIClient.h"

#include <QtCore/QString>
#include <QtCore/QUrl>

#include <map>
#include <utility>

#include "App/Networking/API/APIDecoding.h"
#include "App/Networking/API/CommandLine.h"
#include "App/Networking/API/MultipartForm.h"
#include "App/Networking/API/PathSegment.h"
#include "App/Networking/API/ReplyRecords.h"
#include "App/Networking/NetInspector.h"
#include "AppCore/CreateVMRedirect.h"
#include "DrevanWire/SSE.h"
#include "Platform/Cancellation.h"
#include "Platform/Json.h"
#include "Platform/Logging.h"
#include "Platform/Net/UrlSession.h"
#include "Platform/Text.h"
#include "App/Networking/NetworkingLog.h"

namespace orvek {

using DrevanKit::APIError;

namespace {

void appendFormItem(QByteArray& body, std::string_view name, const std::string& value) {
  if (!body.isEmpty()) body.append('&');
  body.append(name.data(), static_cast<qsizetype>(name.size()));
  body.append('=');
  // Everything but the unreserved characters is percent-encoded, "+" included, so a form reader cannot take a plus
  // for a space.
  body.append(QUrl::toPercentEncoding(QString::fromStdString(value)));
}

// Ends a one-call URL session once the call is over, whichever way it ends.
struct SessionRelease {
  std::shared_ptr<platform::UrlSession> session;
  ~SessionRelease() {
    if (session) session->finishTasksAndInvalidate();
  }
};

std::string jsonObjectText(std::initializer_list<std::pair<std::string_view, boost::json::value>> members) {
  boost::json::object object;
  for (const auto& [key, value] : members) object[key] = value;
  return boost::json::serialize(object);
}

std::string_view bodyView(const QByteArray& bytes) {
  return std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// The body as a JSON object whose members are all texts; nothing when it is not one.
std::optional<std::map<std::string, std::string>> stringMembers(const QByteArray& body) {
  return platform::tryDecodeJson<std::map<std::string, std::string>>(bodyView(body));
}

// The body as UTF-8 text trimmed of white space and line breaks; empty when it is not UTF-8.
std::string trimmedBodyText(const QByteArray& body) {
  if (!platform::isValidUtf8(bodyView(body))) return {};
  return std::string(platform::trimmed(bodyView(body)));
}

// The first `count` characters (grapheme clusters) of UTF-8 text; empty when the bytes are not UTF-8.
std::string leadingCharacters(const QByteArray& body, std::size_t count) {
  const std::string_view text = bodyView(body);
  if (!platform::isValidUtf8(text)) return {};
  std::size_t end = 0;
  for (std::size_t i = 0; i < count && end < text.size(); ++i) end = platform::nextGraphemeBoundary(text, end);
  return std::string(text.substr(0, end));
}

// True when `location` stays on the service: a relative reference, or an absolute URL with the base URL's scheme,
// host and port.
bool isOnService(const std::string& location, const std::string& baseURL) {
  const QUrl target(QString::fromStdString(location));
  if (target.isRelative() && target.host().isEmpty()) return true;
  const QUrl base(QString::fromStdString(baseURL));
  auto defaultPort = [](const QUrl& url) { return url.scheme() == QLatin1String("https") ? 443 : 80; };
  return target.scheme().compare(base.scheme(), Qt::CaseInsensitive) == 0 &&
         target.host().compare(base.host(), Qt::CaseInsensitive) == 0 &&
         target.port(defaultPort(target)) == base.port(defaultPort(base));
}

void judgeCreateVMReply(const platform::UrlResponse& response, const QByteArray& body, const std::string& baseURL) {
  static constexpr const char* notStarted = "VM creation didn't start. Please try again.";
  if (!response.isHttp) throw APIError::noData();
  const int status = response.statusCode;
  if (status == 303) {
    const std::string location = response.header("Location").value_or("");
    const CreateVMRedirectOutcome outcome = CreateVMRedirectPolicy::outcome(location);
    if (outcome.kind == CreateVMRedirectOutcome::Kind::success) {
      if (isOnService(location, baseURL)) return;
      throw APIError::serverMessage(notStarted);
    }
    throw APIError::serverMessage(outcome.errorMessage().value_or(notStarted));
  }
  // Only the redirect to the new VM's page says that the creation started; any other answer below 400 (a form
  // page sent back with 200, another redirect) does not.
  if (status < 400) throw APIError::serverMessage(notStarted);
  if (auto object = stringMembers(body)) {
    if (auto it = object->find("error"); it != object->end()) throw APIError::serverMessage(it->second);
  }
  throw APIError::badStatus(status);
}

const platform::Logger& voiceUsageLog() {
  static const platform::Logger log("voice-usage");
  return log;
}

// Reads the creation stream's body into `producer` until it ends, fails, or `token` is cancelled (the consumer went
// away: nothing more is delivered then).
QCoro::Task<void> readCreationStream(Net::ServicesPtr net, platform::UrlRequest request, std::string hostname,
                                     platform::AsyncChannel<CreationStreamEvent>::Producer producer,
                                     platform::CancellationToken token) {
  std::shared_ptr<Net::StreamRecorder> recorder;
  std::exception_ptr failure;
  try {
    Net::CallOptions options;
    options.note = "sse creating " + hostname;
    options.cancellation = token;
    Net::StreamResult stream = co_await Net::bytes(std::move(net), std::move(request), std::move(options));
    recorder = stream.recorder;
    if (!stream.response.isHttp || stream.response.statusCode != 200) {
      recorder->finish();
      recorder.reset();
      throw APIError::badStatus(stream.response.isHttp ? stream.response.statusCode : 0);
    }
    auto report = [&recorder](std::int64_t count) {
      if (count > 0) recorder->reportResponseBytes(count);
    };
    CreationStreamReader reader([&producer](CreationStreamEvent&& event) { producer.yield(std::move(event)); });
    while (auto chunk = co_await stream.body.next(token)) {
      report(reader.push(std::string_view(chunk->constData(), static_cast<std::size_t>(chunk->size()))));
    }
    report(reader.finish());
    recorder->finish();
    producer.finish();
    co_return;
  } catch (...) {
    // Judged below: a cancelled read closes its inspector entry as cancelled.
    if (!platform::isCancellation()) platform::logCaughtFailure(networkingLog(), "readCreationStream");
    failure = std::current_exception();
  }
  if (token.isCancelled()) {
    // The consumer stopped reading: close the inspector entry as cancelled and leave the stream alone.
    if (recorder) recorder->finish(platform::UrlError(platform::UrlErrorCode::cancelled));
    co_return;
  }
  if (recorder) {
    try {
      std::rethrow_exception(failure);
    } catch (const platform::UrlError& e) {
      recorder->finish(e);
    } catch (const std::exception& e) {
      recorder->finish(std::string(e.what()));
    } catch (...) {
      recorder->finish(std::string("failed"));
    }
  }
  producer.finish(failure);
}

}  // namespace

QByteArray APIClient::createVMFormBody(const std::string& hostname, const std::string& prompt,
                                       const std::vector<std::string>& tags, bool waitForDrevan) {
  QByteArray body;
  appendFormItem(body, "hostname", hostname);
  if (!prompt.empty()) appendFormItem(body, "prompt", prompt);
  std::string joined;
  for (const auto& tag : tags) {
    const std::string_view trimmed = platform::trimmed(tag, platform::CharacterSet::whitespaces);
    if (trimmed.empty()) continue;
    if (!joined.empty()) joined += ',';
    joined += trimmed;
  }
  if (!joined.empty()) appendFormItem(body, "tags", joined);
  if (waitForDrevan) appendFormItem(body, "wait_for_drevan", "1");
  return body;
}

QByteArray APIClient::supportFormBody(std::string_view boundary, std::string_view subject, std::string_view body,
                                      std::span<const SupportImage> attachments) {
  std::size_t size = boundary.size() * 4 + subject.size() + body.size() + 256;
  for (const auto& image : attachments) size += static_cast<std::size_t>(image.data.size()) + boundary.size() + 160;
  QByteArray out;
  out.reserve(static_cast<qsizetype>(size));
  MultipartForm::appendFormField(out, boundary, "subject", subject);
  MultipartForm::appendFormField(out, boundary, "body", body);
  int number = 0;
  for (const auto& image : attachments) {
    ++number;
    const std::string fileName = "image-" + std::to_string(number) + "." + image.ext;
    MultipartForm::appendFilePart(out, boundary, "attachments", fileName,
                                  image.ext == "png" ? "image/png" : "image/jpeg", image.data);
  }
  MultipartForm::appendClosing(out, boundary);
  return out;
}

std::string APIClient::httpErrorText(const DrevanKit::HTTPFailureDetails& details) {
  std::string text = "HTTP " + std::to_string(details.statusCode);
  if (details.serverMessage && !details.serverMessage->empty()) text += ": " + *details.serverMessage;
  return text;
}

// ---- VM creation and hostname check ----

QCoro::Task<HostnameCheckResponse> APIClient::checkHostname(std::string hostname) const {
  auto request = makeRequest(serviceURL("/check-hostname"), "POST");
  setJSONBody(request, jsonObjectText({{"hostname", boost::json::string(hostname)}}));
  auto reply = co_await send(std::move(request));
  checkStatus(reply.response);
  co_return co_await decodeResponse<HostnameCheckResponse>(std::move(reply.data));
}

QCoro::Task<void> APIClient::createVM(std::string hostname, std::string prompt, std::vector<std::string> tags,
                                      bool waitForDrevan) const {
  auto request = makeRequest(serviceURL("/create-vm"), "POST");
  request.setHeader("Content-Type", "application/x-www-form-urlencoded");
  request.httpBody = createVMFormBody(hostname, prompt, tags, waitForDrevan);
  // The answer is judged by its redirect, so neither the request nor its session may follow one.
  request.followRedirects = false;
  // In fixture mode the creation is answered by the in-process backend.
  platform::UrlSessionConfiguration configuration =
      Net::fixtureSessionConfiguration(*net_).value_or(platform::UrlSessionConfiguration::defaultConfiguration());
  configuration.followRedirects = false;
  // One session per creation, released once the answer is in or the call failed.
  const SessionRelease release{platform::UrlSession::create(std::move(configuration))};
  Net::CallOptions options;
  options.note = "createVM";
  auto reply = co_await Net::dataWithDelegate(net_, std::move(request), release.session, std::move(options));
  judgeCreateVMReply(reply.response, reply.data, baseURL_);
}

// ---- Voice ----

QCoro::Task<VoiceCredential> APIClient::fetchVoiceCredential(std::optional<std::string> instructions,
                                                             std::optional<std::string> type,
                                                             std::optional<JSONValue::Object> session) const {
  JSONValue::Object body;
  if (instructions && !instructions->empty()) body.emplace("instructions", std::move(*instructions));
  if (type && !type->empty()) body.emplace("type", std::move(*type));
  if (session && !session->empty()) body.emplace("session", std::move(*session));
  std::string bodyText;
  try {
    bodyText = encodeJSONValue(JSONValue(std::move(body)));
  } catch (const std::exception& e) {
    throw VoiceCredentialError::decode(std::string("encode body: ") + e.what());
  }
  QUrl url;
  try {
    url = serviceURL("/api/voice/openai/credential?ssi=1");
  } catch (const APIError&) {
    // Only the credential's own error type leaves this call.
    throw VoiceCredentialError::transport(platform::UrlError(platform::UrlErrorCode::badUrl, baseURL_));
  }
  auto request = makeRequest(std::move(url), "POST");
  request.timeoutInterval = 10;
  setJSONBody(request, std::move(bodyText));

  Net::DataResult reply;
  std::optional<platform::UrlError> transportError;
  try {
    reply = co_await send(std::move(request));
  } catch (const platform::UrlError& e) {
    transportError = e;
  }
  if (transportError) throw VoiceCredentialError::transport(std::move(*transportError));
  if (!reply.response.isHttp) throw VoiceCredentialError::decode("no HTTP response");
  const int status = reply.response.statusCode;
  if (status == 503) throw VoiceCredentialError::notConfigured();
  if (status < 200 || status > 299) throw VoiceCredentialError::upstream(status, leadingCharacters(reply.data, 200));
  try {
    co_return platform::decodeJson<VoiceCredential>(bodyView(reply.data));
  } catch (const std::exception& e) {
    throw VoiceCredentialError::decode(e.what());
  }
}

QCoro::Task<void> APIClient::reportVoiceSessionUsage(std::string grantRef, std::int64_t durationMs) const {
  std::optional<std::string> failure;
  try {
    auto request = makeRequest(serviceURL("/api/voice/session-usage"), "POST");
    setJSONBody(request, jsonObjectText({{"grant_ref", boost::json::string(grantRef)}, {"duration_ms", durationMs}}));
    auto reply = co_await send(std::move(request));
    if (!isSuccess(reply.response)) failure = "report failed http=" + std::to_string(reply.response.statusCode);
  } catch (const std::exception& e) {
    platform::rethrowIfCancelled();
    failure = std::string("report transport error: ") + e.what();
  }
  if (failure) voiceUsageLog().warning(*failure);
}

// ---- Integrations and support ----

QCoro::Task<std::vector<TagIntegrationSummary>> APIClient::fetchIntegrations() const {
  auto reply = co_await send(makeRequest(serviceURL("/api/integrations")));
  checkStatus(reply.response);
  auto decoded = co_await decodeResponse<IntegrationsResponse>(std::move(reply.data));
  if (decoded.tagIntegrationSummaries) co_return std::move(*decoded.tagIntegrationSummaries);
  std::vector<TagIntegrationSummary> summaries;
  for (auto& tag : decoded.allTags.value_or(std::vector<std::string>{})) {
    TagIntegrationSummary summary;
    summary.tag = std::move(tag);
    summaries.push_back(std::move(summary));
  }
  co_return summaries;
}

QCoro::Task<void> APIClient::sendSupportRequest(std::string subject, std::string body,
                                                std::vector<SupportImage> attachments) const {
  const std::string boundary = MultipartForm::newBoundary();
  auto request = makeRequest(serviceURL("/api/profile/support"), "POST");
  request.setHeader("Content-Type", MultipartForm::contentType(boundary));
  request.timeoutInterval = attachments.empty() ? 60 : 180;
  QByteArray form = supportFormBody(boundary, subject, body, attachments);
  auto reply = co_await Net::upload(net_, std::move(request), std::move(form));
  if (isSuccess(reply.response)) co_return;
  std::string text = trimmedBodyText(reply.data);
  if (!text.empty()) throw APIError::serverMessage(std::move(text));
  throw APIError::badStatus(reply.response.statusCode);
}

// ---- Profile, region, store link, account deletion ----

QCoro::Task<ProfileInfo> APIClient::fetchProfile() const {
  auto reply = co_await send(makeRequest(serviceURL("/api/profile")));
  checkStatus(reply.response);
  co_return co_await decodeResponse<ProfileInfo>(std::move(reply.data));
}

QCoro::Task<ProfileRegionResponse> APIClient::setProfileRegion(std::string regionCode) const {
  auto request = makeRequest(serviceURL("/api/profile/region"), "POST");
  setJSONBody(request, jsonObjectText({{"region", boost::json::string(regionCode)}}));
  auto reply = co_await send(std::move(request));
  checkStatus(reply.response);
  co_return co_await decodeResponse<ProfileRegionResponse>(std::move(reply.data));
}

QCoro::Task<AppStoreVerifyResponse> APIClient::verifyAppStoreTransaction(std::string signedTransaction) const {
  auto request = makeRequest(serviceURL("/api/ios/appstore/verify"), "POST");
  setJSONBody(request, jsonObjectText({{"jws", boost::json::string(signedTransaction)}}));
  auto reply = co_await send(std::move(request));
  if (reply.response.isHttp && reply.response.statusCode == 409) {
    std::string message = "This subscription is already linked to a different Orvek account.";
    if (auto object = stringMembers(reply.data)) {
      if (auto it = object->find("error"); it != object->end()) message = it->second;
    }
    throw APIError::appStoreOwnedByOtherAccount(std::move(message));
  }
  checkStatus(reply.response);
  co_return co_await decodeResponse<AppStoreVerifyResponse>(std::move(reply.data));
}

std::string APIClient::deleteAccountCommandLine(std::string_view email, const std::optional<std::string>& reason) {
  // Options follow the address, so an address that begins with "-" cannot be told from one; the reason is the
  // argument of "--reason" and is read as text whatever it begins with.
  if (CommandLine::looksLikeOption(email)) CommandLine::refuseOptionLike("e-mail address");
  std::string line = "delete-account " + CommandLine::argument(email, "e-mail address") + " --yes --json";
  if (reason && !reason->empty()) line += " --reason " + CommandLine::argument(*reason, "reason");
  return line;
}

QCoro::Task<DeleteAccountResult> APIClient::deleteAccount(std::string email, std::optional<std::string> reason) const {
  auto request = makeRequest(serviceURL("/exec"), "POST");
  request.httpBody = QByteArray::fromStdString(deleteAccountCommandLine(email, reason));
  auto reply = co_await send(std::move(request));
  if (!isSuccess(reply.response)) {
    std::string text = trimmedBodyText(reply.data);
    if (text.empty()) throw APIError::badStatus(reply.response.statusCode);
    if (auto object = stringMembers(reply.data)) {
      for (const char* key : {"error", "message"}) {
        if (auto it = object->find(key); it != object->end()) throw APIError::serverMessage(it->second);
      }
    }
    throw APIError::serverMessage(std::move(text));
  }
  co_return co_await decodeResponse<DeleteAccountResult>(std::move(reply.data));
}

// ---- Creation stream, creation log, web sessions ----

QCoro::Task<std::string> APIClient::fetchCreationLog(std::string hostname) const {
  auto request = makeRequest(agentURL(baseURL_, "/box/creation-log", {{"hostname", std::move(hostname)}}));
  auto reply = co_await send(std::move(request));
  checkStatus(reply.response);
  if (!platform::isValidUtf8(bodyView(reply.data))) co_return std::string();
  co_return reply.data.toStdString();
}

QCoro::Task<VMWebSession> APIClient::createVMWebSession(std::string vmName, VMSurface surface) const {
  // The name is one path segment whatever it holds, so it cannot reach another endpoint with the token.
  auto request = makeRequest(serviceURL("/api/vms/" + PathSegment::encode(vmName) + "/web-session"), "POST");
  request.timeoutInterval = 15;
  setJSONBody(request, jsonObjectText({{"surface", boost::json::string(vmSurfaceName(surface))}}));
  auto reply = co_await send(std::move(request));
  checkStatus(reply.response);
  co_return platform::decodeJson<VMWebSession>(bodyView(reply.data));
}

platform::AsyncChannel<CreationStreamEvent> APIClient::creationStream(std::string hostname) const {
  platform::AsyncChannel<CreationStreamEvent> channel;
  auto producer = channel.producer();
  // Everything the reading task needs is made here, so the task holds no reference to this client.
  std::optional<platform::UrlRequest> request;
  try {
    request = makeRequest(agentURL(baseURL_, "/creating/stream", {{"hostname", hostname}}));
  } catch (...) {
    producer.finish(std::current_exception());
    return channel;
  }
  // No overall limit (the build takes minutes), but a stream that stays silent this long has stalled.
  request->timeoutInterval = creationStreamIdleTimeout;
  auto task = platform::TaskHandle<>::start(
      [net = net_, request = std::move(*request), hostname = std::move(hostname),
       producer](platform::CancellationToken token) {
        return readCreationStream(net, request, hostname, producer, std::move(token));
      });
  // The consumer dropping or cancelling the stream stops the reading.
  producer.setOnTermination([task](platform::ChannelTermination) { task.cancel(); });
  return channel;
}

}  // namespace orvek
