/*
 * Starts a Drevan conversation on one of the user's VMs from outside the normal screens, and
 * supplies what such an entry point needs: launch arguments, the list of VMs to offer and the
 * texts of failures. AskDrevanRequest carries the wishes of a launch as arguments or JSON.
 * StartDrevanConversationIntent checks consent, then has DrevanShortcutSupport find the VM and its
 * account's token off the main thread, post the prompt and build the conversation's URL. Failures
 * travel as exceptions, which reach the caller when it awaits the task.
 */
#include "App/Sharing/DrevanShortcuts.h"

#include <stdexcept>
#include <algorithm>
#include <mutex>

#include <QtCore/QString>

#include "App/Networking/API/APIClient.h"
#include "App/Networking/API/SharedVMStore.h"
#include "App/Networking/BlockingIPC.h"
#include "App/Sharing/PendingShare.h"
#include "App/Sharing/ShareRequests.h"
#include "Platform/Json.h"
#include "Platform/MainQueue.h"
#include "Platform/Text.h"
#include "Platform/UserDefaults.h"

namespace orvek {

namespace {

// The name is used for vmUnavailable only; the other kinds can be thrown without one. A value
// outside the enumeration gives empty text.
std::string describe(DrevanShortcutError::Kind kind, const std::string& vmName) {
  switch (kind) {
    case DrevanShortcutError::Kind::vmUnavailable:
      return vmName + " isn't available for Drevan. Make sure it's running, then open Orvek to refresh your VMs.";
    case DrevanShortcutError::Kind::notSignedIn: return "Open Orvek and sign in first.";
    case DrevanShortcutError::Kind::emptyPrompt: return "The prompt is empty.";
    case DrevanShortcutError::Kind::consentRequired: return "Open Orvek and agree to the AI data notice first.";
  }
  return {};
}

std::string trimmedText(std::string_view text) { return std::string(platform::trimmed(text)); }

}  // namespace

// Built on the first call and kept for the life of the process, so the returned reference stays
// valid. The "--ask-drevan" here has to match the option that fromArguments looks for.
const std::vector<AppShortcut>& orvekAppShortcuts() {
  static const std::vector<AppShortcut> shortcuts{
      {"Ask Drevan", "bubble.left.and.text.bubble.right", "--ask-drevan",
       {"Ask Drevan in %@", "Start a Drevan conversation in %@", "New Drevan conversation in %@", "Ask %@ Drevan"}},
      {"Voice Mode", "waveform", "--voice-mode",
       {"Start voice mode in %@", "Start %@ voice mode", "Open %@ voice mode", "Talk to %@", "Voice mode in %@"}},
  };
  return shortcuts;
}

DrevanShortcutError::DrevanShortcutError(Kind kind, std::string vmName)
    : std::runtime_error(describe(kind, vmName)), kind_(kind) {}

// ---- the launch's request ----

std::optional<AskDrevanRequest> AskDrevanRequest::fromArguments(const QStringList& arguments, std::string* error) {
  // Arguments before the option are ignored, and those after it must be known. Without the option
  // the result is none and *error stays untouched; with a bad one the result is none and *error
  // holds the reason, so the caller has to look at both.
  const int start = arguments.indexOf(QStringLiteral("--ask-drevan"));
  if (start < 0) return std::nullopt;
  AskDrevanRequest request;
  auto fail = [&](std::string text) -> std::optional<AskDrevanRequest> {
    if (error) *error = std::move(text);
    return std::nullopt;
  };
  for (int i = start + 1; i < arguments.size(); ++i) {
    const QString& a = arguments[i];
    // Points at the member that the option fills, so the three options share one path for reading
    // their value. It stays null for anything else.
    std::optional<std::string>* slot = nullptr;
    if (a == QLatin1String("--vm")) slot = &request.vm;
    if (a == QLatin1String("--prompt")) slot = &request.prompt;
    if (a == QLatin1String("--directory")) slot = &request.directory;
    if (slot) {
      // The next argument is taken as the value whatever it looks like, so a prompt may begin with
      // dashes. For example "--ask-drevan --vm dev --no-open" gives vm "dev" and openConversation
      // false; a repeated option overwrites the earlier value.
      if (i + 1 >= arguments.size()) return fail(a.toStdString() + " needs a value");
      *slot = arguments[++i].toStdString();
    } else if (a == QLatin1String("--no-open")) {
      request.openConversation = false;
    } else {
      return fail("unknown option for --ask-drevan: " + a.toStdString());
    }
  }
  return request;
}

// Unset fields are left out and not written as null, because decode refuses a null. A request with
// just vm "dev" and the conversation to be opened becomes {"vm":"dev","openConversation":true}.
std::string AskDrevanRequest::encode() const {
  boost::json::object o;
  if (vm) o["vm"] = *vm;
  if (prompt) o["prompt"] = *prompt;
  if (directory) o["directory"] = *directory;
  o["openConversation"] = openConversation;
  return boost::json::serialize(o);
}

// A missing key keeps the member's default, a key of the wrong type refuses the whole request, and
// unknown keys are ignored.
std::optional<AskDrevanRequest> AskDrevanRequest::decode(std::string_view json) {
  const auto value = platform::tryParseJson(json);
  if (!value || !value->is_object()) return std::nullopt;
  const auto& o = value->as_object();
  AskDrevanRequest request;
  // Each slot is a pointer into request, so writing through it fills the member even though the
  // pairs themselves are copies.
  for (auto [key, slot] : {std::pair{"vm", &request.vm}, std::pair{"prompt", &request.prompt},
                           std::pair{"directory", &request.directory}}) {
    const auto* v = o.if_contains(key);
    if (!v) continue;
    if (!v->is_string()) return std::nullopt;
    *slot = std::string(v->as_string());
  }
  if (const auto* v = o.if_contains("openConversation")) {
    if (!v->is_bool()) return std::nullopt;
    request.openConversation = v->as_bool();
  }
  return request;
}

// ---- the start ----

DrevanShortcutSupport::DrevanShortcutSupport(Services services) : services_(std::move(services)) {
  // Loaders passed in by the caller are kept; only empty ones get a default. The default ones read
  // from the token store while holding its lock.
  if (!services_.loadAccounts) {
    services_.loadAccounts = [] {
      BlockingIPC::check(BlockingIPC::kLoadAccountsLabel);
      std::lock_guard guard(AuthTokenStore::lock());
      return AuthTokenStore::loadAccounts();
    };
  }
  if (!services_.loadToken) {
    services_.loadToken = [](const std::optional<std::string>& accountID) {
      BlockingIPC::check(BlockingIPC::kLoadTokenLabel);
      std::lock_guard guard(AuthTokenStore::lock());
      return AuthTokenStore::loadToken(accountID);
    };
  }
  // The session has no default, so its absence is reported here instead of at the first
  // conversation.
  if (!services_.urlSession) throw std::invalid_argument("DrevanShortcutSupport: no URL session");
}

namespace {

// Takes accounts that are already loaded, so offerOffMain can use a single load for two answers. A
// VM counts as available when it is running and has a Drevan URL that is not empty.
std::vector<SharedVMSummary> availableVMsOf(const AuthTokenStore::LoadedAccounts& loaded) {
  std::vector<std::string> ids;
  for (const auto& account : loaded.accounts) ids.push_back(account.id);
  std::vector<SharedVMSummary> out;
  for (auto& summary : SharedVMStore::loadAll(ids, loaded.activeID)) {
    if (summary.isRunning() && summary.drevanURL && !summary.drevanURL->empty()) out.push_back(std::move(summary));
  }
  return out;
}

}  // namespace

// Loads the accounts on the calling thread and waits for them. The coroutines below call it from
// inside runOffMain for that reason.
std::vector<SharedVMSummary> DrevanShortcutSupport::availableVMs() const {
  return availableVMsOf(services_.loadAccounts());
}

// Both answers come from the same load, so signedIn and vms cannot contradict each other. An empty
// list with signedIn true means there is an account but no available VM.
QCoro::Task<DrevanShortcutSupport::Offer> DrevanShortcutSupport::offerOffMain() const {
  Offer offer;
  // The lambda writes into a local of this coroutine, so the work has to be awaited before
  // returning. The support object must outlive it as well.
  auto reading = APIClient::runOffMain([this, &offer] {
    const auto loaded = services_.loadAccounts();
    offer.signedIn = !loaded.accounts.empty();
    offer.vms = availableVMsOf(loaded);
  });
  co_await std::move(reading);
  co_return offer;
}

QCoro::Task<std::vector<SharedVMSummary>> DrevanShortcutSupport::availableVMsOffMain() const {
  std::vector<SharedVMSummary> vms;
  auto reading = APIClient::runOffMain([this, &vms] { vms = availableVMs(); });
  co_await std::move(reading);
  co_return vms;
}

// Trailing slashes are removed first, so a base ending in "//" and the identifier 42 still give
// one slash before "c/42". A base that is empty or made of slashes alone gives none.
std::optional<QUrl> DrevanShortcutSupport::conversationURL(const std::string& base, const std::string& conversationID) {
  std::string trimmedBase = base;
  while (!trimmedBase.empty() && trimmedBase.back() == '/') trimmedBase.pop_back();
  if (trimmedBase.empty()) return std::nullopt;
  QUrl url(QString::fromStdString(trimmedBase + "/c/" + conversationID), QUrl::StrictMode);
  // A base without a scheme can still parse as a valid relative URL, which could not be opened by
  // itself, so the scheme is tested separately.
  if (!url.isValid() || url.scheme().isEmpty()) return std::nullopt;
  return url;
}

QCoro::Task<DrevanShortcutSupport::Started> DrevanShortcutSupport::startConversation(
    const std::string& vmNameArgument, const std::string& promptArgument,
    const std::optional<std::string>& directoryArgument) const {
  // Copied before the first suspension: the caller's values need only live until the call returns.
  const std::string vmName = vmNameArgument;
  const std::string prompt = trimmedText(promptArgument);
  const std::optional<std::string> directoryGiven = directoryArgument;
  // Tested on the trimmed text and before the lookup, so a prompt of blanks costs neither a
  // keychain read nor a request.
  if (prompt.empty()) throw DrevanShortcutError(DrevanShortcutError::Kind::emptyPrompt);
  // The VM lookup and the keychain read run off the main thread.
  std::optional<SharedVMSummary> found;
  std::optional<std::string> token;
  auto looking = APIClient::runOffMain([&] {
    // The first VM with this exact name wins. The token is then loaded for the account that the VM
    // belongs to, which need not be the active one.
    for (auto& s : availableVMs()) {
      if (s.vmName == vmName) {
        found = std::move(s);
        break;
      }
    }
    if (found && found->drevanURL) token = services_.loadToken(found->accountID);
  });
  co_await std::move(looking);
  // Must come before the token test: no token is loaded for a VM that was not found, and the user
  // would be told to sign in instead.
  if (!found || !found->drevanURL) throw DrevanShortcutError(DrevanShortcutError::Kind::vmUnavailable, vmName);
  const auto* vm = &*found;
  if (!token || token->empty()) throw DrevanShortcutError(DrevanShortcutError::Kind::notSignedIn);
  std::optional<std::string> directory;
  if (directoryGiven) {
    // A directory of blanks counts as not given.
    auto text = trimmedText(*directoryGiven);
    if (!text.empty()) directory = std::move(text);
  }
  const std::string base = *vm->drevanURL;
  platform::UrlRequest request = agentPostRequest(base, "/api/conversations/new", {}, *token, "application/json");
  request.httpBody = QByteArray::fromStdString(ShareConversationRequest{prompt, directory}.encode());
  auto sending = services_.urlSession->data(std::move(request));
  const platform::UrlDataResult answer = co_await std::move(sending);
  // A view into answer.data without a copy; answer has to stay alive and unchanged while body is
  // used.
  const std::string_view body(answer.data.constData(), static_cast<std::size_t>(answer.data.size()));
  const auto& response = answer.response;
  // On a failed status the server's own message is preferred. When it is missing, blank or cannot
  // be decoded, control falls through and shareConversationID judges the status and the body.
  if (response.isHttp && (response.statusCode < 200 || response.statusCode > 299)) {
    if (auto payload = SharedUploadErrorPayload::decode(body); payload && payload->message) {
      auto message = trimmedText(*payload->message);
      if (!message.empty()) throw ShareUploadError::serverMessage(std::move(message));
    }
  }
  std::string id;
  try {
    // The status is passed only for an HTTP response; for others the code carries no meaning.
    id = shareConversationID(response.isHttp ? std::optional<int>(response.statusCode) : std::nullopt, body,
                             std::nullopt);
  } catch (const ShareUploadError& e) {
    // Nothing was uploaded here: the text says which answer could not be used.
    if (e.kind() != ShareUploadError::Kind::invalidResponse) throw;
    throw ShareUploadError::serverMessage(std::string(kUnreadableStartAnswer));
  }
  auto url = conversationURL(base, id);
  if (!url) throw ShareUploadError(ShareUploadError::Kind::missingDrevanURL);
  co_return Started{id, *url};
}

// ---- the VM entities ----

namespace DrevanVMQuery {

namespace {
DrevanVMEntity entityOf(const SharedVMSummary& s) { return {s.vmName, s.displayEmoji()}; }
}  // namespace

// The result follows the order of ids, not that of available. An identifier without an available
// VM is dropped, and one given twice yields two entities.
std::vector<DrevanVMEntity> entitiesFor(const std::vector<SharedVMSummary>& available,
                                        const std::vector<std::string>& ids) {
  std::vector<DrevanVMEntity> out;
  for (const auto& id : ids) {
    auto it = std::find_if(available.begin(), available.end(), [&](const SharedVMSummary& s) { return s.vmName == id; });
    if (it != available.end()) out.push_back(entityOf(*it));
  }
  return out;
}

// Blank text matches every VM. Otherwise the trimmed text may stand anywhere in the name in either
// case: " dev " finds "My-Dev-Box". The comparison goes through QString so that letters beyond
// ASCII fold too.
std::vector<DrevanVMEntity> entitiesMatching(const std::vector<SharedVMSummary>& available, std::string_view text) {
  const QString needle = QString::fromStdString(trimmedText(text));
  std::vector<DrevanVMEntity> out;
  for (const auto& s : available) {
    if (needle.isEmpty() || QString::fromStdString(s.vmName).contains(needle, Qt::CaseInsensitive)) {
      out.push_back(entityOf(s));
    }
  }
  return out;
}

std::vector<DrevanVMEntity> suggestedEntities(const std::vector<SharedVMSummary>& available) {
  return entitiesMatching(available, {});
}

}  // namespace DrevanVMQuery

// ---- the action ----

StartDrevanConversationIntent::StartDrevanConversationIntent(const DrevanShortcutSupport& support,
                                                             platform::UserDefaults& defaults,
                                                             std::function<void(const PushRequest&)> open)
    : support_(support), defaults_(defaults), open_(std::move(open)) {}

QCoro::Task<StartDrevanConversationIntent::Result> StartDrevanConversationIntent::perform(
    const std::string& vmNameArgument, const std::string& promptArgument,
    const std::optional<std::string>& directoryArgument, bool openConversation) const {
  // Copied because it is needed again after the wait. The other two arguments are only handed on,
  // and startConversation copies them before it first suspends.
  const std::string vmName = vmNameArgument;
  // Comes first, so that without consent no account is read and the prompt is not sent.
  if (!defaults_.boolForKey(consentKey)) throw DrevanShortcutError(DrevanShortcutError::Kind::consentRequired);
  auto starting = support_.startConversation(vmName, promptArgument, directoryArgument);
  const DrevanShortcutSupport::Started started = co_await std::move(starting);
  // Reached only when the conversation was started, since a failure leaves through the co_await
  // above. An empty open_ is allowed and means that nothing is opened; the result carries the URL
  // either way.
  if (openConversation && open_) {
    open_(PushRequest{vmName, started.conversationID, started.url.toString().toStdString(), std::nullopt});
  }
  co_return Result{started.url, resultDialog};
}

}  // namespace orvek
