// Browser sign-in: the pending sign-in record, the state value, opening the service's sign-in page, the callback
// and the account task that stores the new token.

#include <sys/random.h>

#include <QtCore/QByteArray>
#include <QtCore/QRandomGenerator>
#include <QtCore/QUrlQuery>

#include "App/SignIn/AuthManager.h"
#include "Platform/Json.h"
#include "App/SignIn/SignInLog.h"
#include "Platform/Logging.h"
#include "Platform/MainQueue.h"
#include "Platform/SerialExecutor.h"
#include "Platform/UserDefaults.h"

#include <boost/json.hpp>

namespace orvek {

// MARK: - Pending record

std::string AuthManager::PendingStateRecord::encode() const {
  // decode looks for exactly these keys, so renaming one makes a record already in the defaults
  // unreadable.
  boost::json::object object;
  object["state"] = state;
  object["isAddAccount"] = isAddAccount;
  object["createdAt"] = createdAt;
  if (reauthAccountID) object["reauthAccountID"] = *reauthAccountID;
  return boost::json::serialize(object);
}

std::optional<AuthManager::PendingStateRecord> AuthManager::PendingStateRecord::decode(const std::string& json) {
  boost::system::error_code ec;
  auto value = platform::parseJson(json, ec);
  if (ec || !value.is_object()) return std::nullopt;
  const auto& object = value.as_object();
  const auto* state = object.if_contains("state");
  const auto* isAdd = object.if_contains("isAddAccount");
  const auto* created = object.if_contains("createdAt");
  if (!state || !state->is_string() || !isAdd || !isAdd->is_bool() || !created || !created->is_number()) {
    return std::nullopt;
  }
  PendingStateRecord record;
  record.state = std::string(state->as_string());
  record.isAddAccount = isAdd->as_bool();
  record.createdAt = created->to_number<double>();
  if (const auto* reauth = object.if_contains("reauthAccountID"); reauth && !reauth->is_null()) {
    // A wrong type fails the whole record; dropping only this field would turn a re-sign-in into a
    // plain sign-in or addition.
    if (!reauth->is_string()) return std::nullopt;
    record.reauthAccountID = std::string(reauth->as_string());
  }
  return record;
}

// Builds the value that ties a callback to the sign-in that asked for it: 32 random bytes in
// URL-safe Base64. Ten groups of three bytes give 40 characters and the last two bytes give 3, so
// the result has 43 characters without padding and needs no escaping in a query.
std::string AuthManager::makeState() {
  QByteArray bytes(32, '\0');
  std::size_t filled = 0;
  while (filled < 32) {
    // getrandom may deliver fewer bytes than asked, so each pass continues where the last one
    // stopped; an error or a zero count ends the loop with filled below 32.
    const ssize_t n = getrandom(bytes.data() + filled, 32 - filled, 0);
    if (n <= 0) break;
    filled += static_cast<std::size_t>(n);
  }
  if (filled < 32) {
    // getrandom is unavailable: the system generator behind Qt reads the kernel's source as well.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), 8);
  }
  return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals).toStdString();
}

// Writes the record to the defaults, so a callback can be matched even after the process that
// opened the browser has ended. The creation time is kept in memory as well, which gives both
// copies the same age; startWebSignIn sets the other fields in memory.
void AuthManager::savePendingState(const std::string& state, bool isAddAccount,
                                   const std::optional<std::string>& reauthAccountID) {
  PendingStateRecord record{state, isAddAccount, nowUnix(), reauthAccountID};
  pendingCreatedAt_ = record.createdAt;
  options_.platform.standardDefaults().set(pendingStateKey, platform::DefaultsData::fromString(record.encode()));
}

// Memory and the defaults are cleared together, since takePendingState would accept either one
// left behind. pendingCreatedAt_ can stay: it is read only while pendingAuthState_ is set.
void AuthManager::clearPendingState() {
  pendingAuthState_.reset();
  pendingAddAccount_ = false;
  pendingReauthAccountID_.reset();
  options_.platform.standardDefaults().removeObject(pendingStateKey);
}

// Hands out the pending sign-in at most once: it is cleared before returning, even when it proved
// too old. An age of exactly pendingStateLifetimeSeconds still counts as fresh.
std::optional<AuthManager::PendingStateRecord> AuthManager::takePendingState() {
  const double now = nowUnix();
  auto fresh = [now](double createdAt) { return now - createdAt <= pendingStateLifetimeSeconds; };
  std::optional<PendingStateRecord> result;
  if (pendingAuthState_) {
    result = PendingStateRecord{*pendingAuthState_, pendingAddAccount_, pendingCreatedAt_, pendingReauthAccountID_};
  }
  std::optional<PendingStateRecord> stored;
  if (auto data = options_.platform.standardDefaults().dataForKey(pendingStateKey)) {
    stored = PendingStateRecord::decode(data->toString());
  }
  // The stored copy wins; memory serves only when nothing is stored or the stored text does not
  // decode. handleAuthCallback picks its expected state by the same rule, and the two must stay in
  // step.
  if (stored) result = std::move(stored);
  // Memory and the stored copy alike expire: a sign-in left open for longer is never completed.
  if (result && !fresh(result->createdAt)) result.reset();
  clearPendingState();
  return result;
}

// MARK: - Starting the sign-in

void AuthManager::startWebSignIn(bool isAddAccount, std::optional<std::string> reauthAccountID,
                                 std::optional<bool> ephemeral) {
  pendingAddAccount_ = isAddAccount;
  pendingReauthAccountID_ = reauthAccountID;
  // Each start replaces the pending state, so a page opened earlier can no longer complete: its
  // callback carries the old value.
  const std::string state = makeState();
  pendingAuthState_ = state;
  savePendingState(state, isAddAccount, reauthAccountID);

  QUrl url(QString::fromStdString(baseURL_ + "/auth"));
  // QUrl counts a relative address as valid, so scheme and host are tested separately.
  if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) return;
  QUrlQuery query;
  query.addQueryItem("response_mode", "app_token");
  query.addQueryItem("callback_uri", QString::fromLatin1(callbackURL));
  query.addQueryItem("state", QString::fromStdString(state));
  url.setQuery(query);
  if (!url.isValid()) return;

  WebSignInRequest request;
  request.url = url;
  request.ephemeral = ephemeral.value_or(isAddAccount);
  options_.openBrowser(request);
}

// An id that is not among the accounts is ignored. The sign-in goes out as an addition that
// carries the id, and completeSignIn looks at the id first. With one account the request is not
// ephemeral; with two or more it is.
void AuthManager::reauthenticate(const std::string& accountID) {
  const auto& list = accounts_.peek();
  if (std::none_of(list.begin(), list.end(), [&](const AuthAccount& a) { return a.id == accountID; })) return;
  startWebSignIn(true, accountID, list.size() > 1);
}

// MARK: - The callback

AuthManager::CallbackParameters AuthManager::parseCallback(const QUrl& url) {
  CallbackParameters out;
  if (!url.isValid() || !url.hasQuery()) return out;
  const QUrlQuery query(url);
  bool sawToken = false;
  bool sawState = false;
  for (const auto& [name, value] : query.queryItems(QUrl::FullyDecoded)) {
    // The first occurrence of a name decides, even when it is empty: token=&token=abc yields no
    // token.
    if (name == "token" && !sawToken) {
      sawToken = true;
      if (!value.isEmpty()) out.token = value.toStdString();
    } else if (name == "state" && !sawState) {
      sawState = true;
      if (!value.isEmpty()) out.state = value.toStdString();
    }
  }
  return out;
}

bool AuthManager::handleAuthCallback(const QUrl& url) {
  // Only the callback address itself is a sign-in, whatever other app addresses carry.
  const bool callbackAddress = url.scheme() == QLatin1String(urlScheme) && url.host() == QLatin1String("auth") &&
                               url.userInfo().isEmpty() && url.port() == -1 && url.path().isEmpty();
  // QUrl reports port -1 when none is written. The scheme, the host auth and a query pass; adding
  // a path, even a single slash, does not.
  if (!callbackAddress) return false;
  const auto [token, state] = parseCallback(url);
  if (!token) return false;

  // A callback that carries no state or another state is not this app's sign-in: it is dropped and the real
  // pending sign-in stays in place. Only a matching one consumes the record, so a replayed URL is refused.
  auto rejectMismatch = [this] {
    warn("auth callback rejected: state mismatch", {{"kind", "auth-failure"}});
    return false;
  };
  std::optional<std::string> expected = pendingAuthState_;
  if (auto data = options_.platform.standardDefaults().dataForKey(pendingStateKey)) {
    if (auto stored = PendingStateRecord::decode(data->toString())) expected = stored->state;
  }
  // The comparison is made without consuming the record, and in constant time, so its duration
  // does not tell how much of the value matched.
  if (!state || !expected || !constantTimeEquals(*state, *expected)) return rejectMismatch();

  auto record = takePendingState();
  // An expired record shows up only here, because takePendingState drops it; the state is compared
  // again with the record that will be acted on.
  if (!record || !constantTimeEquals(*state, record->state)) return rejectMismatch();

  ++accountSwitchGeneration_;
  auto previous = accountSwitchTask_;
  auto self = shared_from_this();
  lastSignInTask_ = startTask([self, previous, record = *record, token = *token]() -> QCoro::Task<void> {
    co_await self->completeSignIn(previous, record, token);
  });
  return true;
}

// Decides where a new token goes: into the account being re-signed in, into the list as a further
// account, or into an empty store as the first one. The parameters are values and self holds the
// manager, because the coroutine runs on after handleAuthCallback has returned.
QCoro::Task<void> AuthManager::completeSignIn(std::optional<platform::TaskHandle<void>> previous,
                                              PendingStateRecord record, std::string token) {
  auto self = shared_from_this();
  if (previous) co_await *previous;

  std::optional<std::string> reauthEmail;
  if (record.reauthAccountID) {
    // The new token is asked whose it is before anything is stored. Without a 2xx answer and an
    // e-mail the account cannot be confirmed, so the token is revoked instead of staying valid
    // with nothing holding it.
    auto probe = co_await fetchWhoAmI(token, baseURL_);
    if (!probe || probe->status < 200 || probe->status > 299 || !probe->email) {
      warn("re-sign-in unverified; dropped", {{"kind", "auth-expired"}});
      revokeToken(baseURL_, token);
      co_return;
    }
    AuthAccountsModel::Reauth outcome;
    try {
      outcome = co_await AuthTokenStore::reauth(*record.reauthAccountID, token, *probe->email);
    } catch (const std::exception&) {
      // Cancellation is passed on first; otherwise this catch would treat it as a storage failure.
      platform::rethrowIfCancelled();
      platform::logCaughtFailure(log(), "storing the re-sign-in");
      revokeToken(baseURL_, token);
      co_return;
    }
    if (outcome.isReplaced()) {
      co_await reloadAndApply();
      co_return;
    }
    if (std::holds_alternative<AuthAccountsModel::Reauth::Gone>(outcome.value)) {
      revokeToken(baseURL_, token);
      co_return;
    }
    warn("re-sign-in was another account; adding it", {{"kind", "auth-expired"}});
    reauthEmail = probe->email;
    // The outcome left over continues as an addition. The e-mail already fetched goes along, so no
    // second probe is needed.
    record.isAddAccount = true;
  }

  if (record.isAddAccount) {
    co_await addSignedInAccount(token, reauthEmail);
    co_return;
  }

  // First sign-in. With accounts already stored, the new token's identity decides where it goes: it never replaces
  // the token of whichever account happens to be active.
  if (!accounts_.peek().empty()) {
    auto probe = co_await fetchWhoAmI(token, baseURL_);
    std::optional<std::string> email;
    // A failed probe does not stop the sign-in: the account is added without an e-mail, and
    // refreshActiveAccountEmail asks again afterwards.
    if (probe && probe->status >= 200 && probe->status <= 299) email = probe->email;
    co_await addSignedInAccount(token, email);
    co_return;
  }
  auto save = [token] { AuthTokenStore::saveToken(token); };
  const bool saved = co_await writeKeychain("storing the new token", save);
  if (!saved) co_return;
  auto loaded = co_await loadOffMain();
  stopViewingAllAccounts();
  if (loaded) applyAccounts(std::move(loaded->accounts), std::move(loaded->activeID));
  co_await refreshActiveAccountEmail();
}

QCoro::Task<void> AuthManager::addSignedInAccount(std::string token, std::optional<std::string> email) {
  auto self = shared_from_this();
  AuthAccountsModel::MergeResult merged;
  try {
    merged = co_await AuthTokenStore::addAccount(token, email);
  } catch (const std::exception&) {
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(log(), "storing the new account");
    co_return;
  }
  auto loaded = co_await loadOffMain();
  stopViewingAllAccounts();
  if (loaded) applyAccounts(std::move(loaded->accounts), std::move(loaded->activeID));
  // Set after applyAccounts, so the new account becomes the active one even when the reload gave
  // nothing. The token mirrors are synced only once this id is in place.
  activeID_.set(merged.account.id);
  syncTokenMirrors();
  if (merged.displacedToken) revokeToken(baseURL_, *merged.displacedToken);
  co_await refreshActiveAccountEmail();
}

QCoro::Task<void> AuthManager::refreshActiveAccountEmail() {
  auto self = shared_from_this();
  // Read once before the request, so the address is stored under the account that was active at
  // the start, even if the active account changes meanwhile.
  const auto id = activeID_.peek();
  if (!id) co_return;
  APIClient client(baseURL_, self, std::nullopt, options_.net);
  QByteArray body;
  try {
    body = co_await client.exec("whoami --json");
  } catch (const std::exception&) {
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(log(), "refreshing the e-mail");
    co_return;
  }
  boost::system::error_code ec;
  auto value = platform::parseJson(std::string_view(body.constData(), body.size()), ec);
  if (ec || !value.is_object()) co_return;
  const auto* email = value.as_object().if_contains("email");
  if (!email || !email->is_string() || email->as_string().empty()) co_return;
  const std::string address(email->as_string());
  // An empty optional means the write failed; an empty list means it succeeded and displaced no
  // token. Only success goes on to the reload.
  auto update = [id = *id, address]() -> std::optional<std::vector<std::string>> {
    try {
      return AuthTokenStore::updateEmail(id, address);
    } catch (const std::exception&) {
      platform::logCaughtFailure(log(), "storing the e-mail");
      return std::nullopt;
    }
  };
  auto displaced = co_await platform::runOn(keychainExecutor(), update);
  if (!displaced) co_return;
  co_await reloadAndApply();
  for (const auto& token : *displaced) revokeToken(baseURL_, token);
}

}  // namespace orvek
